import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it, onTestFinished } from 'vitest';
import { assistant, addTurn, setJobs, showCard } from '../state/assistant';
import { problemCard } from './loop';
import { problemOf } from './tool';
import { AgentPopover } from './views/AgentPopover';
import { tool } from './tool';
import { jobs } from './jobs';
import { sendTurn } from './turns';
import { AgentRig, resetAgent, until } from './testing';
import { privacy, privacyChanged } from '../state/privacy';

const button = (root: HTMLElement, text: string) =>
  [...root.querySelectorAll('button')].find((b) => b.textContent === text) ?? null;

describe('the popover\'s agent views', () => {
  let rig: AgentRig;
  let root: HTMLDivElement;
  beforeEach(() => {
    resetAgent();
    rig = new AgentRig();
    root = document.createElement('div');
    document.body.append(root);
  });
  afterEach(() => {
    render(null, root);
    root.remove();
    resetAgent();
  });

  it('says what is missing with the one thing to do', async () => {
    tool.value = {
      status: 'error',
      error: 'Download failed: no download address is set for the agent tool',
      port: 0,
      callError: null,
      program: '/data/bin/hexarn',
    };
    rig.fake.on('plugin:opener|open_path', () => null);
    act(() => render(<AgentPopover />, root));
    expect(root.querySelector('.agent-panel [role=alert]')!.textContent).toContain('agent:tool.missingTitle');
    expect(root.textContent).toContain('agent:tool.noAddressBody');
    // The technical text waits behind a disclosure.
    const details = root.querySelector<HTMLDetailsElement>('.agent-panel details')!;
    expect(details.open).toBe(false);
    expect(details.textContent).toContain('no download address is set for the agent tool');
    await act(async () => button(root, 'agent:tool.openFolder')!.click());
    await until(() => expect(rig.fake.callsOf('plugin:opener|open_path').map((c) => c.args)).toEqual([{ path: '/data/bin' }]));
    await act(async () => button(root, 'agent:tool.retry')!.click());
    await until(() => expect(rig.fake.callsOf('hexarn_local_start')).toHaveLength(1));
  });

  it('says once that the tool is missing, though the island has its card', () => {
    tool.value = { status: 'error', error: 'no download address is set for the agent tool', port: 0, callError: null, program: '/data/bin/hexarn' };
    showCard(problemCard(problemOf(tool.value)!)!, () => {});
    showCard({ id: 'other', kind: 'notice', title: 'Another card', actions: [] }, () => {});
    act(() => render(<AgentPopover />, root));
    const text = root.textContent ?? '';
    expect(text.split('agent:tool.missingTitle')).toHaveLength(2);
    expect(text.split('agent:tool.noAddressBody')).toHaveLength(2);
    expect([...root.querySelectorAll('button')].filter((b) => b.textContent === 'agent:tool.openFolder')).toHaveLength(1);
    // Other cards still show.
    expect(root.querySelector('.cards')!.textContent).toContain('Another card');
    expect(assistant.value.cards.map((c) => c.id)).toContain('agent-tool');
  });

  it('shows the agent\'s port as it is when the popover opens', async () => {
    tool.value = { status: 'running', error: null, port: 0, callError: null };
    rig.fake.on('hexarn_local_port', () => 43117);
    act(() => render(<AgentPopover />, root));
    await until(() => expect(root.querySelector('.agent-panel .agent-text')!.textContent).toBe('agent:tool.runningPort'));
    expect(tool.value.port).toBe(43117);
  });

  it('shows the reply\'s Markdown, a stop button while a turn runs, and the privacy reason', async () => {
    addTurn({ role: 'user', text: 'Hi' });
    void sendTurn('Hi');
    const turn = await rig.turn();
    turn.say('delta', { text: '**Hello** <b>there</b>' });
    privacyChanged(true);
    act(() => render(<AgentPopover />, root));
    const reply = root.querySelector('.turn-assistant')!;
    expect(reply.querySelector('strong')!.textContent).toBe('Hello');
    expect(reply.querySelector('b')).toBeNull();
    expect(reply.textContent).toContain('<b>there</b>');
    expect(root.textContent).toContain('agent:screen.privacy');
    expect(button(root, 'agent:screen.look')!.disabled).toBe(true);
    await act(async () => button(root, 'agent:turn.stop')!.click());
    await until(() => expect(rig.fake.callsOf('hexarn_local_cancel_turn')).toHaveLength(1));
  });

  it('follows the newest text unless the person scrolled up to read', () => {
    addTurn({ role: 'user', text: 'Hi' });
    act(() => render(<AgentPopover />, root));
    const list = root.querySelector<HTMLElement>('.turns')!;
    // jsdom lays nothing out: a list 100 high showing the end of its content.
    let content = 400;
    Object.defineProperty(list, 'clientHeight', { get: () => 100 });
    Object.defineProperty(list, 'scrollHeight', { get: () => content });
    list.scrollTop = 300;
    list.dispatchEvent(new Event('scroll'));
    content = 500;
    act(() => void addTurn({ role: 'assistant', text: 'A second answer' }));
    expect(list.scrollTop).toBe(500);
    // Scrolled up: a third answer leaves the place where the person reads.
    list.scrollTop = 120;
    list.dispatchEvent(new Event('scroll'));
    content = 600;
    act(() => void addTurn({ role: 'assistant', text: 'A third answer' }));
    expect(list.scrollTop).toBe(120);
    // Back at the end, it follows again.
    list.scrollTop = 500;
    list.dispatchEvent(new Event('scroll'));
    content = 700;
    act(() => void addTurn({ role: 'assistant', text: 'A fourth answer' }));
    expect(list.scrollTop).toBe(700);
  });

  it('lets the person answer a job that asks, from its row', () => {
    jobs.value = [rig.job('j-1', { state: 'needs_you', question: 'Which quarter?' })];
    setJobs([{ id: 'j-1', title: 'Weekly report', state: 'needs_you', background: true }]);
    act(() => render(<AgentPopover />, root));
    expect(root.querySelector('.job-question')!.textContent).toContain('Which quarter?');
    act(() => button(root, 'agent:job.answer')!.click());
    expect(assistant.value.replyTo).toEqual({ jobId: 'j-1', title: 'Weekly report' });
    expect(button(root, 'agent:job.answer')).toBeNull();
  });
  // The bar's own sheets, as the bar page has them (jsdom cascades them,
  // though it lays nothing out).
  const sheets = () => {
    const style = document.createElement('style');
    style.textContent = ['../bar/bar.css', 'views/agent.css'].map((f) => readFileSync(join(__dirname, f), 'utf8')).join('\n');
    document.head.appendChild(style);
    onTestFinished(() => style.remove());
  };

  // A row with a text beside buttons: the agent's line once ran its words
  // into "Try again" when a stray rule took the rows' flex away.
  it('sets apart the words and the buttons of each row', () => {
    sheets();
    tool.value = { status: 'stopped', error: null, port: 0, callError: null };
    jobs.value = [rig.job('j-1', { state: 'needs_you', question: 'Which quarter?' })];
    setJobs([{ id: 'j-1', title: 'Weekly report', state: 'needs_you', background: true }]);
    addTurn({ role: 'user', text: 'Hi' });
    act(() => render(<AgentPopover />, root));
    const rows = [...root.querySelectorAll<HTMLElement>('*')].filter((el) => {
      const kids = [...el.children];
      return kids.some((k) => k.tagName === 'BUTTON') && kids.some((k) => k.tagName !== 'BUTTON' && k.textContent?.trim());
    });
    const named = rows.map((el) => el.className);
    // The agent's line with Try again, a job's head and its question.
    for (const row of ['agent-line', 'job-head', 'job-question']) expect(named).toContain(row);
    const loose = rows.filter((el) => {
      const look = getComputedStyle(el);
      return !/^(inline-)?(flex|grid)$/.test(look.display) || !look.gap;
    });
    expect(loose.map((el) => `${el.className}: ${el.textContent}`)).toEqual([]);
  });
});
