// The views the route table names by componentPath. The bar is in the main
// bundle; everything else loads when its route is shown.

import type { ComponentType } from 'preact';
import type { Location } from './router';

export interface ViewProps {
  location: Location;
}

export type View = ComponentType<ViewProps>;
export type ViewLoader = () => Promise<View>;

export const LAZY_VIEWS: Record<string, ViewLoader> = {
  'views/home': () => import('../dashboard/Home').then((m) => m.Home),
  'views/chat-session': () => import('../dashboard/ChatSession').then((m) => m.ChatSession),
  'views/settings': () => import('../dashboard/Settings').then((m) => m.Settings),
  'views/connect-connector': () => import('../dashboard/ConnectConnector').then((m) => m.ConnectConnector),
  'views/character-stage': () => import('../stage/CharacterStage').then((m) => m.CharacterStage),
};
