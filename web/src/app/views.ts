// The views the route table names by componentPath. The bar is in the main
// bundle; everything else loads when its route is shown.

import type { ViewLoader } from '../ui/view';
import { SECTIONS } from '../dashboard/sections';

export type { View, ViewLoader, ViewProps } from '../ui/view';

export const LAZY_VIEWS: Record<string, ViewLoader> = {
  // The dashboard's frame; the routes under it are shown inside it.
  'views/layout': () => import('../dashboard/Shell').then((m) => m.Shell),
  ...Object.fromEntries(SECTIONS.map((s) => [s.componentPath, s.view])),
  'views/chat-session': () => import('../dashboard/ChatSession').then((m) => m.ChatSession),
  'views/connect-connector': () => import('../dashboard/ConnectConnector').then((m) => m.ConnectConnector),
  'views/character-stage': () => import('../stage/CharacterStage').then((m) => m.CharacterStage),
};
