// Files dropped on the bar: each path the shell reports is resolved to the
// real file (a screenshot's thumbnail may have moved on) and inspected; the
// bar shows it as an attachment of the next request, or why it cannot be.

import { errorText, invoke } from '../bridge';
import { addAttachments, type Attachment } from '../state/assistant';

const MAX_ATTACHMENTS = 8;

function baseName(path: string): string {
  const parts = path.split('/').filter(Boolean);
  return parts.at(-1) ?? path;
}

export async function attachDropped(path: string): Promise<Attachment> {
  try {
    const real = await invoke('resolve_dropped_file', { path });
    const info = await invoke('inspect_dropped_path', { path: real });
    return { path: real, name: info.name, isDir: info.is_dir, entryCount: info.entry_count, entries: info.entries };
  } catch (e) {
    return { path, name: baseName(path), isDir: false, entryCount: 0, entries: [], error: errorText(e) };
  }
}

export async function onDropped({ paths }: { paths: string[] }): Promise<void> {
  const found = await Promise.all(paths.slice(0, MAX_ATTACHMENTS).map(attachDropped));
  addAttachments(found, MAX_ATTACHMENTS);
}
