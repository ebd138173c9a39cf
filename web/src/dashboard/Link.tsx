import type { ComponentChildren } from 'preact';
import { navigate } from '../app/router';

// An in-page link: the router shows the route without reloading the page.
export function Link({ href, children }: { href: string; children: ComponentChildren }) {
  return (
    <a
      href={href}
      onClick={(e) => {
        if (e.button !== 0 || e.metaKey || e.ctrlKey) return;
        e.preventDefault();
        navigate(href);
      }}
    >
      {children}
    </a>
  );
}
