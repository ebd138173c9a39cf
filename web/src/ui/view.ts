// What a routed view is given: its place, and the route shown inside a
// layout. Types only, so the view map and the views it names share them
// without importing each other.

import type { ComponentChildren, ComponentType } from 'preact';
import type { Location } from '../state/router';

export interface ViewProps {
  location: Location;
  // A layout's view gets the route shown inside it.
  children?: ComponentChildren;
}

export type View = ComponentType<ViewProps>;
export type ViewLoader = () => Promise<View>;
