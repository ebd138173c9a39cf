// The assistant's face on the bar: two eyes on a canvas that look where the
// pointer is ("bar:cursor-position") and close while privacy is on. Drawn
// only when something changes: no loop runs while nothing moves.

import { effect } from '@preact/signals';
import { useEffect, useRef } from 'preact/hooks';
import { assistant, type Status } from '../state/assistant';
import { gaze } from './store';
import { privacy } from '../state/privacy';

// Idle eyes take the text colour, so they show on a light bar too.
const HUES: Record<Status, string> = {
  idle: '',
  listening: 'rgb(92 219 128)',
  thinking: 'rgb(168 153 255)',
  working: 'rgb(102 204 255)',
  speaking: 'rgb(92 219 128)',
  needs_you: 'rgb(255 158 61)',
};

export interface EyePose {
  look: number; // -1..1
  closed: boolean;
  hue: string;
}

export function drawEyes(ctx: CanvasRenderingContext2D, width: number, height: number, pose: EyePose): void {
  ctx.clearRect(0, 0, width, height);
  ctx.fillStyle = pose.hue;
  ctx.strokeStyle = pose.hue;
  const eyeW = width * 0.3;
  const eyeH = height * 0.78;
  const gap = width * 0.16;
  const left = (width - 2 * eyeW - gap) / 2;
  const top = (height - eyeH) / 2;
  const shift = pose.look * eyeW * 0.22;
  for (let i = 0; i < 2; i++) {
    const x = left + i * (eyeW + gap) + shift;
    if (pose.closed) {
      ctx.lineWidth = Math.max(2, height * 0.12);
      ctx.lineCap = 'round';
      ctx.beginPath();
      ctx.moveTo(x + eyeW * 0.1, top + eyeH * 0.6);
      ctx.quadraticCurveTo(x + eyeW / 2, top + eyeH * 0.85, x + eyeW * 0.9, top + eyeH * 0.6);
      ctx.stroke();
    } else {
      ctx.beginPath();
      ctx.roundRect(x, top, eyeW, eyeH, eyeW / 2);
      ctx.fill();
    }
  }
}

export function Eyes({ size = 28 }: { size?: number }) {
  const canvas = useRef<HTMLCanvasElement>(null);
  useEffect(() => {
    const el = canvas.current;
    const ctx = el?.getContext('2d');
    if (!el || !ctx) return;
    const scale = window.devicePixelRatio || 1;
    el.width = Math.round(size * scale);
    el.height = Math.round(size * scale);
    let frame = 0;
    const stop = effect(() => {
      const pose: EyePose = {
        look: gaze.value,
        closed: privacy.value,
        hue: HUES[assistant.value.status] || getComputedStyle(el).color,
      };
      cancelAnimationFrame(frame);
      frame = requestAnimationFrame(() => drawEyes(ctx, el.width, el.height, pose));
    });
    return () => {
      stop();
      cancelAnimationFrame(frame);
    };
  }, [size]);
  return <canvas ref={canvas} class="eyes" style={{ width: `${size}px`, height: `${size}px` }} aria-hidden="true" />;
}
