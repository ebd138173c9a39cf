// Moving a moveable bar by its strip: the window follows the pointer, one
// move per frame, in physical pixels as the shell places windows.

import { attempt } from './intents';
import { moveable } from './store';

export function startDrag(e: PointerEvent): void {
  if (!moveable.value || e.button !== 0) return;
  const target = e.target as HTMLElement;
  if (target.closest('button, input, select, a')) return;
  const grabX = e.clientX;
  const grabY = e.clientY;
  const scale = window.devicePixelRatio || 1;
  let frame = 0;
  let last: PointerEvent = e;
  const move = (m: PointerEvent) => {
    last = m;
    if (frame) return;
    frame = requestAnimationFrame(() => {
      frame = 0;
      const x = Math.round((last.screenX - grabX) * scale);
      const y = Math.round((last.screenY - grabY) * scale);
      void attempt('set_bar_window_position', { x, y });
    });
  };
  const end = () => {
    removeEventListener('pointermove', move);
    removeEventListener('pointerup', end);
    cancelAnimationFrame(frame);
  };
  addEventListener('pointermove', move);
  addEventListener('pointerup', end);
}
