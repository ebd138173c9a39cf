// A compact switch row: the bar's popover and its panels.

import './switch.css';

export function Switch({ label, on, onToggle, disabled }: { label: string; on: boolean; onToggle: () => unknown; disabled?: boolean }) {
  return (
    <li class="setting">
      <button type="button" role="switch" aria-checked={on} disabled={disabled} class="switch" onClick={() => void onToggle()}>
        <span class="switch-track" aria-hidden="true">
          <span class="switch-thumb" />
        </span>
        <span>{label}</span>
      </button>
    </li>
  );
}
