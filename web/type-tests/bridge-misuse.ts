// Calls the bridge must refuse at compile time: `tsc` (ctest web_types)
// fails when any line marked @ts-expect-error compiles, so each line below
// is a check that a misspelt name or a wrong argument is a type error.
import { invoke, listen, stream } from '../src/bridge';

export async function misuse(): Promise<void> {
  // @ts-expect-error: no such command
  await invoke('get_notch_layouts');
  // @ts-expect-error: a required argument is missing
  await invoke('set_privacy_mode');
  // @ts-expect-error: the argument has the wrong type
  await invoke('set_privacy_mode', { on: 'true' });
  // @ts-expect-error: the argument key is misspelt
  await invoke('set_privacy_mode', { enabled: true });
  // @ts-expect-error: a command without arguments takes none
  await invoke('get_notch_layout', { force: true });
  // @ts-expect-error: a number is not a text
  await invoke('inspect_dropped_path', { path: 42 });
  // @ts-expect-error: the record is incomplete
  await invoke('voice_out_speak', { job: { id: 1, text: 'hi' } });
  // @ts-expect-error: an enum argument takes one of its variants only
  await invoke('cursor_click', { button: 'centre' });
  // @ts-expect-error: the answer is a layout, not a text
  const width: string = (await invoke('get_notch_layout')).notchWidthLogical;
  void width;
  // @ts-expect-error: no such event
  listen('bar:shown', () => {});
  // @ts-expect-error: the privacy event carries a boolean
  listen('bar:privacy-mode', (on: string) => void on);
  // @ts-expect-error: the channel is the bridge's to make
  stream('hexarn_jobs_watch', { onEvent: null }, () => {});
  // @ts-expect-error: only the two streaming commands have channels
  stream('hexarn_local_status', {}, () => {});
  // @ts-expect-error: an unknown plugin command
  await invoke('plugin:window|create');
}

// The right forms compile.
export async function use(): Promise<void> {
  const layout = await invoke('get_notch_layout');
  const height: number | null = layout.barCollapsedHeightLogical;
  void height;
  await invoke('set_privacy_mode', { on: true });
  await invoke('open_dashboard');
  await invoke('open_dashboard', { path: '/settings' });
  await invoke('cursor_click', { button: 'left' });
  listen('bar:privacy-mode', (on: boolean) => void on);
  const jobs = stream('hexarn_jobs_watch', {}, (m) => void m.job?.runId);
  jobs.close();
  stream('hexarn_local_chat_stream', { sessionId: 's', message: 'hi' }, (m) => void m.event);
}
