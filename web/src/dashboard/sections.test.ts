import { describe, expect, it } from 'vitest';
import table from '../state/routes-config.json';
import { ROUTES, resolve, type RouteEntry } from '../state/router';
import { LAZY_VIEWS } from '../app/views';
import { SECTIONS, sectionOf } from './sections';

const layout = (table as { routes: RouteEntry[] }).routes.find((r) => r.componentPath === 'views/layout')!;

describe('dashboard sections', () => {
  it.each(SECTIONS.map((s) => [s.key, s] as const))('%s is a route under the layout with a view', (_, s) => {
    const route = layout.routes?.find((r) => r.key === s.key);
    expect(route, 'route in routes-config.json').toBeDefined();
    expect(route!.path).toBe(s.path);
    expect(route!.componentPath).toBe(s.componentPath);
    expect(LAZY_VIEWS[s.componentPath]).toBe(s.view);
    const match = resolve(ROUTES, s.path);
    expect(match?.route.key).toBe(s.key);
    expect(match?.route.layout).toBe('views/layout');
  });

  it('a path inside a section counts as that section', () => {
    expect(sectionOf('/')?.key).toBe('today');
    expect(sectionOf('/characters')?.key).toBe('characters');
    expect(sectionOf('/characters/Ada')?.key).toBe('characters');
    expect(sectionOf('/memoryx')).toBeUndefined();
    expect(sectionOf('/c/abc')).toBeUndefined();
  });

  it('routes outside the layout are not inside it', () => {
    expect(resolve(ROUTES, '/desktop-bar')?.route.layout).toBeUndefined();
  });
});

describe('section keys', () => {
  it.each([
    [{ ctrlKey: true, altKey: false, metaKey: false, key: '1' }, 'today'],
    [{ ctrlKey: true, altKey: false, metaKey: false, key: '3' }, 'characters'],
    [{ ctrlKey: false, altKey: false, metaKey: true, key: '2' }, 'memory'],
    [{ ctrlKey: true, altKey: true, metaKey: false, key: '1' }, undefined],
    [{ ctrlKey: false, altKey: false, metaKey: false, key: '1' }, undefined],
    [{ ctrlKey: true, altKey: false, metaKey: false, key: '9' }, undefined],
  ])('%o opens %s', async (e, key) => {
    const { sectionForKey } = await import('./Shell');
    expect(sectionForKey(e)?.key).toBe(key);
  });
});
