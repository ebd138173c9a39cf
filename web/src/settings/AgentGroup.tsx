// The agent group: the agent tool, its key, the relay and the jobs.

import { useEffect, useState } from 'preact/hooks';
import { language, t } from '../state/i18n';
import { Card, Progress, TaskLine, Toggle } from '../ui/controls';
import * as agent from './agent';
import * as keys from './keys';
import { missingWords, problemOf } from '../agent/tool';

export function AgentGroup() {
  useEffect(() => {
    void agent.loadAgent();
    void agent.loadJobs();
    void keys.readStored(keys.AGENT_KEY);
  }, []);
  const s = agent.tool.value;
  const sign = agent.signInState.value;
  const [apiKey, setApiKey] = useState('');
  const p = agent.pairing.value;
  // Whether a key is stored; null until the storage has answered.
  const agentKey = keys.secretFor(keys.AGENT_KEY).view.value.stored;
  // A tool that is not there in plain words; the download's text behind "Details".
  const problem = problemOf(s);
  const missing = problem && (problem.kind === 'no-address' || problem.kind === 'missing') ? missingWords(problem) : null;
  return (
    <>
      <Card title={t.value('settings:agent.title')} id="agent-state">
        <p>{t.value(`settings:agent.state.${s.status}`)}</p>
        {missing ? (
          <>
            <p class="task error" role="alert">
              {missing.title}
            </p>
            <p class="hint">{missing.body}</p>
            <details>
              <summary>{t.value('agent:tool.details')}</summary>
              <p class="soft">{missing.detail}</p>
            </details>
          </>
        ) : (
          s.error && (
            <p class="task error" role="alert">
              {s.error}
            </p>
          )
        )}
        <Toggle label={t.value('settings:agent.running')} on={s.status === 'unknown' ? null : s.status === 'running' || s.status === 'starting'} onChange={agent.setAgentRunning} />
        <TaskLine task={agent.agentTask} />
        <div class="actions">
          <button type="button" class="secondary" disabled={sign.busy} onClick={() => void agent.signIn()}>
            {t.value('settings:agent.signIn')}
          </button>
        </div>
        {sign.busy && <Progress value={0} max={null} label={t.value('settings:agent.signingIn')} />}
        {sign.message && <p class={sign.ok ? 'task done' : 'task error'}>{sign.message}</p>}
      </Card>
      <Card title={t.value('settings:agent.apiKey')} id="agent-key">
        <p>{agentKey === null ? '…' : t.value(agentKey ? 'settings:agent.keyStored' : 'settings:agent.keyNotStored')}</p>
        <form
          class="fields"
          onSubmit={(e) => {
            e.preventDefault();
            void agent.saveApiKey(apiKey).then((ok) => ok && setApiKey(''));
          }}
        >
          <label for="agent-api-key">{t.value('settings:agent.newKey')}</label>
          <input id="agent-api-key" type="password" autoComplete="off" value={apiKey} onInput={(e) => setApiKey(e.currentTarget.value)} />
          <div class="actions">
            <button type="submit" class="secondary">
              {t.value('settings:save')}
            </button>
            {agentKey && (
              <button type="button" class="secondary" onClick={() => void agent.clearApiKey()}>
                {t.value('settings:keys.remove')}
              </button>
            )}
          </div>
        </form>
        <TaskLine task={agent.apiKeyTask} />
      </Card>
      <Card title={t.value('settings:agent.relay')} id="agent-relay">
        <p class="hint">{t.value('settings:agent.relayHint')}</p>
        <div class="actions">
          <button type="button" class="secondary" onClick={() => void agent.loadPairing()}>
            {t.value('settings:agent.pair')}
          </button>
        </div>
        <TaskLine task={agent.pairingTask} />
        {p && (
          <div class="sub">
            <p>{p.running ? t.value('settings:agent.relayOn', { port: p.port ?? '' }) : (p.message ?? t.value('settings:agent.relayOff'))}</p>
            {p.pairing_string &&
              (agent.pairingShown.value ? (
                <>
                  <code class="secret" aria-label={t.value('settings:agent.pairing')}>
                    {p.pairing_string}
                  </code>
                  <button type="button" class="secondary" onClick={() => (agent.pairingShown.value = false)}>
                    {t.value('settings:keys.hide')}
                  </button>
                </>
              ) : (
                <button type="button" class="secondary" onClick={() => (agent.pairingShown.value = true)}>
                  {t.value('settings:agent.showPairing')}
                </button>
              ))}
          </div>
        )}
      </Card>
      <Card title={t.value('settings:agent.jobs')} id="agent-jobs">
        <TaskLine task={agent.jobsTask} />
        {agent.jobs.value.length === 0 && <p class="empty">{t.value('settings:agent.noJobs')}</p>}
        <ul class="items">
          {agent.jobs.value.map((j) => (
            <li key={j.runId} class="item">
              <div class="item-main">
                <strong>{j.title || j.runId}</strong>
                <span class="soft">
                  {t.value(`settings:agent.job.${j.state}`)} · {new Date(j.startedAt).toLocaleString(language.value)}
                </span>
                {(j.summary ?? j.activity) && <span>{j.summary ?? j.activity}</span>}
              </div>
            </li>
          ))}
        </ul>
      </Card>
    </>
  );
}
