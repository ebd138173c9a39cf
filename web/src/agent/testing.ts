// A fake native side for the agent loop's tests: an agent that runs, a
// chat stream the test plays message by message, and the context calls.

import { vi } from 'vitest';
import { useBridge, type AgentJob, type AgentStatus, type ChatStreamMessage } from '../bridge';
import { installFakeBridge, type FakeBridge } from '../bridge/fake';
import { resetAssistant } from '../state/assistant';
import { activeApp, appRecall } from '../state/activeApp';
import { resetTool } from './tool';
import { resetJobs } from './jobs';
import { resetTurns } from './turns';
import { resetScreen } from './screen';
import { resetDesktop } from './desktop';
import { privacy, privacyChanged } from '../state/privacy';
import { setShown, shown } from '../state/window';

export interface PlayedTurn {
  // Sends one message on the turn's channel.
  say(event: string, data?: unknown, runId?: string): void;
  // The command answers: the turn has ended natively.
  end(): void;
  fail(text: string): void;
}

export class AgentRig {
  readonly fake: FakeBridge;
  status: AgentStatus = { status: 'running', port: 0, error: null };
  private turns: PlayedTurn[] = [];

  constructor() {
    this.fake = installFakeBridge()
      .on('hexarn_local_status', () => this.status)
      .on('hexarn_local_start', () => this.status)
      .on('hexarn_local_sync_connectors', () => null)
      .on('secure_storage_get', () => null)
      .on('hexarn_jobs_watch', () => [])
      .on('island_relay_status', () => ({ state: 'serving', connected: false, tabCount: 0, message: null }))
      .on('get_ambient_capture_status', () => ({ settings: { screenshotEnabled: true, ocrEnabled: true, maxOcrChars: 500 }, eyeAwake: true }))
      .on('activity_tracker_is_running', () => false)
      .on('get_active_app_context', () => ({ name: 'Editor', bundle_id: 'org.example.editor', url: null }))
      .on('voice_memory_recall_for_app', () => [])
      .on('voice_memory_recall', () => '[]')
      .on('voice_memory_store_exchange', () => 'chatex-1')
      .on('hexarn_local_create_session', () => 'stdio-session')
      .on('hexarn_local_cancel_turn', () => true)
      .on('hexarn_local_send_control', () => true)
      .on('hexarn_job_stop', () => true)
      .on('hexarn_job_answer', () => true)
      .on('hide_main_bar', () => null)
      .on('hexarn_local_chat_stream', () => {
        let resolve: (v: null) => void = () => {};
        let reject: (e: unknown) => void = () => {};
        const done = new Promise<null>((res, rej) => ((resolve = res), (reject = rej)));
        const fake = this.fake;
        this.turns.push({
          say(event, data, runId) {
            const message: ChatStreamMessage = { event, data: data === undefined ? '' : typeof data === 'string' ? data : JSON.stringify(data) };
            if (runId) message.runId = runId;
            fake.send('hexarn_local_chat_stream', message);
          },
          end: () => resolve(null),
          fail: (text) => reject(text),
        });
        return done;
      });
  }

  // The turn the page started most recently, once it has.
  async turn(n = 1): Promise<PlayedTurn> {
    await until(() => {
      if (this.turns.length < n) throw new Error(`waiting for turn ${n}`);
    });
    return this.turns[n - 1]!;
  }

  job(runId: string, change: Partial<AgentJob> = {}): AgentJob {
    return {
      runId,
      title: 'Weekly report',
      agent: null,
      folder: null,
      state: 'running',
      activity: null,
      question: null,
      summary: null,
      text: null,
      outputs: [],
      leftForYou: [],
      todos: null,
      startedAt: 1,
      updatedAt: 1,
      finishedAt: null,
      ...change,
    };
  }

  // One message of the job watch.
  jobEvent(event: string, job: AgentJob | null, data: unknown = null, runId = job?.runId ?? 'j-x'): void {
    this.fake.send('hexarn_jobs_watch', { event, data: JSON.stringify(data), runId, job });
  }
}

export function resetAgent(): void {
  useBridge(null);
  resetAssistant();
  resetTool();
  resetJobs();
  resetTurns();
  resetScreen();
  resetDesktop();
  privacyChanged(false);
  setShown(true);
  activeApp.value = null;
  appRecall.value = [];
}

// How long a page test waits for what it expects: generous, since a loaded
// machine runs the tests several times slower; a check that holds ends the
// wait at its next look.
export const UNTIL_LIMIT_MS = 10_000;

// Waits until `check` stops throwing, looking again every few milliseconds.
export const until = (check: () => void) => vi.waitFor(check, { timeout: UNTIL_LIMIT_MS, interval: 5 });
