import type { ComponentChildren } from 'preact';
import { navigate } from '../state/router';

// An in-page link: the router shows the route without reloading the page.
export function Link({
  href,
  children,
  current,
  class: className,
}: {
  href: string;
  children: ComponentChildren;
  current?: boolean;
  class?: string;
}) {
  return (
    <a
      href={href}
      class={className}
      aria-current={current ? 'page' : undefined}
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
