// The settings groups' views: each reads its model and sends the person's
// intents to it; what the models refuse shows beside the control.

import { useEffect, useState } from 'preact/hooks';
import { LANGUAGES, isLanguage, language, setLanguage, t } from '../state/i18n';
import type { VadSettingsPayload } from '../bridge';
import { preferences } from '../state/preferences';
import { VOICE_KEY } from '../voice/speak';
import { program, programAction, programWords, readProgram } from '../voice/program';
import { backgrounds, loadBackgrounds, loadPicture, pictures } from '../extensions/model';
import { Card, Confirm, Progress, TaskLine, Toggle, megabytes } from '../ui/controls';
import * as voice from './voice';
import * as agent from './agent';
import * as privacy from './privacy';
import * as look from './appearance';
import * as about from './about';
import * as keys from './keys';

// --- Voice ---------------------------------------------------------------

export function VoiceGroup() {
  useEffect(() => {
    void voice.loadDevices();
    void voice.loadVad();
    void voice.loadModel();
    void keys.readStored(VOICE_KEY);
    void readProgram();
  }, []);
  return (
    <>
      <Devices />
      <SpeechModel />
      <SpokenReplies />
      <Holds />
      <VoiceProgram />
      <VoiceDetection />
    </>
  );
}

function Devices() {
  const d = voice.devices.value;
  return (
    <Card title={t.value('settings:voice.devices')} id="voice-devices">
      <label for="input-device">{t.value('settings:voice.input')}</label>
      <select id="input-device" value={d.selected ?? ''} onChange={(e) => void voice.selectInput(e.currentTarget.value || null)}>
        <option value="">{t.value('settings:voice.systemInput')}</option>
        {d.inputs.map((i) => (
          <option key={i.name} value={i.name}>
            {i.name}
            {i.is_default ? ` (${t.value('settings:voice.default')})` : ''}
          </option>
        ))}
      </select>
      <p class="label">{t.value('settings:voice.outputs')}</p>
      {d.outputs.length === 0 ? (
        <p class="empty">{t.value('settings:voice.noOutputs')}</p>
      ) : (
        <ul class="plain">
          {d.outputs.map((o) => (
            <li key={o.name}>
              {o.name}
              {o.is_default ? ` (${t.value('settings:voice.default')})` : ''}
            </li>
          ))}
        </ul>
      )}
      <TaskLine task={voice.devicesTask} />
    </Card>
  );
}

function SpeechModel() {
  const m = voice.model.value;
  const dl = voice.modelDownload.value;
  return (
    <Card title={t.value('settings:voice.model')} id="voice-model">
      {!m && !voice.modelTask.value.error && <p class="soft">{t.value('settings:working')}</p>}
      {m && (
        <p>
          {m.model_present
            ? t.value(m.model_loaded ? 'settings:voice.modelInMemory' : 'settings:voice.modelPresent', { name: m.model_name, size: megabytes(m.model_size_bytes) })
            : t.value('settings:voice.modelMissing', { name: m.model_name })}
        </p>
      )}
      {dl && <Progress value={dl.bytes} max={dl.total} label={dl.total ? t.value('settings:voice.downloading', { done: megabytes(dl.bytes), total: megabytes(dl.total) }) : megabytes(dl.bytes)} />}
      <div class="actions">
        {m && !m.model_present && (
          <button type="button" class="primary" disabled={!!dl} onClick={() => void voice.downloadModel()}>
            {t.value('settings:voice.download')}
          </button>
        )}
        {m?.model_present && !m.model_loaded && (
          <button type="button" class="secondary" onClick={() => void voice.preloadModel()}>
            {t.value('settings:voice.preload')}
          </button>
        )}
      </div>
      {!dl && <TaskLine task={voice.modelTask} />}
    </Card>
  );
}

function SpokenReplies() {
  const speech = preferences.value.speech;
  const [phrase, setPhrase] = useState(t.value('settings:voice.testPhrase'));
  const [voiceId, setVoiceId] = useState(speech.voiceId);
  return (
    <Card title={t.value('settings:voice.replies')} id="voice-replies">
      <Toggle label={t.value('settings:voice.speakReplies')} on={speech.speakReplies} onChange={(on) => voice.setSpeech({ speakReplies: on })} />
      <Toggle label={t.value('settings:voice.bargeIn')} on={speech.bargeIn} onChange={(on) => voice.setSpeech({ bargeIn: on })} />
      <label for="volume">{t.value('settings:voice.volume')}</label>
      <input id="volume" type="range" min="0" max="1" step="0.05" value={speech.volume} onChange={(e) => voice.setSpeech({ volume: Number(e.currentTarget.value) })} />
      <SecretField secretKey={VOICE_KEY} label={t.value('settings:keys.voiceKey')} />
      <form
        class="fields"
        onSubmit={(e) => {
          e.preventDefault();
          voice.setVoiceId(voiceId);
        }}
      >
        <label for="voice-id">{t.value('settings:voice.voiceId')}</label>
        <input id="voice-id" type="text" value={voiceId} spellcheck={false} onInput={(e) => setVoiceId(e.currentTarget.value)} />
        <div class="actions">
          <button type="submit" class="secondary">
            {t.value('settings:save')}
          </button>
        </div>
      </form>
      <label for="test-phrase">{t.value('settings:voice.test')}</label>
      <div class="inline">
        <input id="test-phrase" type="text" value={phrase} maxLength={voice.TEST_LIMIT} onInput={(e) => setPhrase(e.currentTarget.value)} />
        <button type="button" class="secondary" disabled={voice.testTask.value.busy} onClick={() => void voice.speakTest(phrase)}>
          {t.value('settings:voice.speak')}
        </button>
      </div>
      <TaskLine task={voice.testTask} />
    </Card>
  );
}

function Holds() {
  const d = preferences.value.dictation;
  const [vocabulary, setVocabulary] = useState(d.vocabulary);
  const [blocklist, setBlocklist] = useState(d.blocklist);
  return (
    <Card title={t.value('settings:voice.dictation')} id="voice-dictation">
      <Toggle label={t.value('settings:voice.dictationOn')} on={d.enabled} onChange={(on) => voice.saveDictation({ enabled: on })} />
      <label for="chord">{t.value('settings:voice.chord')}</label>
      <select id="chord" value={d.chord} onChange={(e) => void voice.saveDictation({ chord: e.currentTarget.value === 'ctrl-shift' ? 'ctrl-shift' : 'fn-control' })}>
        <option value="fn-control">{t.value('settings:voice.chordFn')}</option>
        <option value="ctrl-shift">{t.value('settings:voice.chordCtrl')}</option>
      </select>
      <form
        class="fields"
        onSubmit={(e) => {
          e.preventDefault();
          void voice.saveDictation({ vocabulary, blocklist });
        }}
      >
        <label for="vocabulary">{t.value('settings:voice.vocabulary')}</label>
        <textarea id="vocabulary" rows={2} value={vocabulary} onInput={(e) => setVocabulary(e.currentTarget.value)} />
        <label for="blocklist">{t.value('settings:voice.blocklist')}</label>
        <textarea id="blocklist" rows={2} value={blocklist} onInput={(e) => setBlocklist(e.currentTarget.value)} />
        <div class="actions">
          <button type="submit" class="secondary">
            {t.value('settings:save')}
          </button>
        </div>
      </form>
      <Toggle label={t.value('settings:voice.holdToTalk')} on={preferences.value.holdToTalk} onChange={voice.setHoldToTalk} hint={t.value('settings:voice.holdHint')} />
      <TaskLine task={voice.holdTask} />
    </Card>
  );
}

function VoiceProgram() {
  const p = program.value;
  const running = p.status === 'running' || p.status === 'starting';
  const absent = !!p.error && /binary missing|binary path not set/.test(p.error);
  return (
    <Card title={t.value('settings:voice.program')} id="voice-program">
      <p>{programWords(p)}</p>
      {p.error && !absent && (
        <p class="task error" role="alert">
          {p.error}
        </p>
      )}
      <div class="actions">
        {absent ? (
          <button type="button" class="primary" disabled={!!p.busy} onClick={() => void programAction('install')}>
            {t.value('settings:voice.programInstall')}
          </button>
        ) : (
          <>
            <button type="button" class="secondary" disabled={!!p.busy} onClick={() => void programAction(running ? 'stop' : 'start')}>
              {t.value(running ? 'settings:stop' : 'settings:start')}
            </button>
            <button type="button" class="secondary" disabled={!!p.busy} onClick={() => void programAction('uninstall')}>
              {t.value('settings:voice.programRemove')}
            </button>
          </>
        )}
      </div>
      {p.busy && <Progress value={0} max={null} label={t.value('settings:working')} />}
    </Card>
  );
}

const VAD_FIELDS: { key: keyof VadSettingsPayload; step: string }[] = [
  { key: 'sensitivityRms', step: '0.001' },
  { key: 'peakThreshold', step: '0.001' },
  { key: 'noiseGateThreshold', step: '0.001' },
  { key: 'silenceChunks', step: '1' },
  { key: 'minSpeechChunks', step: '1' },
  { key: 'preSpeechChunks', step: '1' },
  { key: 'hopSize', step: '1' },
  { key: 'maxRecordingDurationSecs', step: '1' },
];

function VoiceDetection() {
  const current = voice.vad.value;
  const [draft, setDraft] = useState<VadSettingsPayload | null>(null);
  const shown = draft ?? current;
  if (!shown) return <Card title={t.value('settings:voice.vadTitle')} id="voice-vad"><TaskLine task={voice.vadTask} /></Card>;
  return (
    <Card title={t.value('settings:voice.vadTitle')} id="voice-vad">
      <form
        class="fields grid"
        onSubmit={(e) => {
          e.preventDefault();
          void voice.saveVad(shown).then((ok) => ok && setDraft(null));
        }}
      >
        <Toggle label={t.value('settings:voice.vadOn')} on={shown.enabled} onChange={(on) => setDraft({ ...shown, enabled: on })} />
        {VAD_FIELDS.map((f) => (
          <div key={f.key} class="field">
            <label for={`vad-${f.key}`}>{t.value(`settings:voice.vad.${f.key}`)}</label>
            <input
              id={`vad-${f.key}`}
              type="number"
              step={f.step}
              value={String(shown[f.key])}
              onInput={(e) => setDraft({ ...shown, [f.key]: e.currentTarget.value === '' ? Number.NaN : Number(e.currentTarget.value) })}
            />
          </div>
        ))}
        <div class="actions">
          <button type="submit" class="secondary" disabled={!draft}>
            {t.value('settings:save')}
          </button>
        </div>
      </form>
      <TaskLine task={voice.vadTask} />
    </Card>
  );
}

// --- Agent -----------------------------------------------------------------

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
  return (
    <>
      <Card title={t.value('settings:agent.title')} id="agent-state">
        <p>{t.value(`settings:agent.state.${s.status}`)}</p>
        {s.error && (
          <p class="task error" role="alert">
            {s.error}
          </p>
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
        <p>{keys.secretFor(keys.AGENT_KEY).view.value.stored ? t.value('settings:keys.stored') : t.value('settings:keys.notStored')}</p>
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
            {keys.secretFor(keys.AGENT_KEY).view.value.stored && (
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

// --- Privacy and capture ----------------------------------------------------

export function PrivacyGroup() {
  useEffect(() => {
    void privacy.loadPrivacy();
    void privacy.loadAmbient();
    void privacy.loadDesk();
    void privacy.loadDrawings();
  }, []);
  const p = privacy.privacyState.value;
  const a = privacy.ambient.value;
  const [chars, setChars] = useState<string | null>(null);
  const timer = privacy.timer.value;
  const tb = privacy.takeback.value;
  return (
    <>
      <Card title={t.value('settings:privacy.title')} id="privacy-modes">
        <Toggle label={t.value('settings:privacy.privacy')} on={p.privacy} onChange={privacy.setPrivacy} hint={t.value('settings:privacy.privacyHint')} />
        <Toggle label={t.value('settings:privacy.stealth')} on={p.stealth} onChange={privacy.setStealth} hint={t.value('settings:privacy.stealthHint')} />
        <TaskLine task={privacy.privacyTask} />
      </Card>
      <Card title={t.value('settings:privacy.ambient')} id="privacy-ambient">
        {a && (
          <>
            <Toggle label={t.value('settings:privacy.screenshots')} on={a.screenshotEnabled} onChange={(on) => privacy.saveAmbient({ screenshotEnabled: on })} />
            <Toggle label={t.value('settings:privacy.ocr')} on={a.ocrEnabled} onChange={(on) => privacy.saveAmbient({ ocrEnabled: on })} />
            <form
              class="fields"
              onSubmit={(e) => {
                e.preventDefault();
                if (chars !== null) void privacy.saveAmbient({ maxOcrChars: chars.trim() === '' ? Number.NaN : Number(chars) }).then((ok) => ok && setChars(null));
              }}
            >
              <label for="ocr-chars">{t.value('settings:privacy.maxChars')}</label>
              <div class="inline">
                <input id="ocr-chars" type="number" min="0" step="1" value={chars ?? String(a.maxOcrChars)} onInput={(e) => setChars(e.currentTarget.value)} />
                <button type="submit" class="secondary" disabled={chars === null}>
                  {t.value('settings:save')}
                </button>
              </div>
            </form>
          </>
        )}
        <TaskLine task={privacy.ambientTask} />
      </Card>
      <Card title={t.value('settings:privacy.desk')} id="privacy-desk">
        {timer && <p>{timer.running ? t.value('settings:privacy.timerOn', { secs: timer.interval_secs }) : t.value('settings:privacy.timerOff')}</p>}
        {tb && <p>{t.value(`settings:privacy.pointer.${tb.state}`)}</p>}
        <div class="actions">
          <button type="button" class="secondary" disabled={tb?.state !== 'paused'} onClick={() => void privacy.pointer('resume')}>
            {t.value('settings:privacy.resume')}
          </button>
          <button type="button" class="secondary" disabled={!tb || tb.state === 'idle'} onClick={() => void privacy.pointer('stop')}>
            {t.value('settings:privacy.stopPointer')}
          </button>
        </div>
        <TaskLine task={privacy.deskTask} />
      </Card>
      <Card title={t.value('settings:privacy.drawings')} id="privacy-drawings">
        {privacy.drawings.value.length === 0 && <p class="empty">{t.value('settings:privacy.noDrawings')}</p>}
        <ul class="items">
          {privacy.drawings.value.map((d) => (
            <li key={d.id} class="item">
              <div class="item-main">
                <strong>{new Date(d.createdMs).toLocaleString(language.value)}</strong>
                <span class="soft">{t.value('settings:privacy.drawingSteps', { kind: d.kind, steps: d.steps })}</span>
              </div>
              <button type="button" class="secondary" onClick={() => void privacy.replay(d.id)}>
                {t.value('settings:privacy.replay')}
              </button>
            </li>
          ))}
        </ul>
        {privacy.drawings.value.length > 0 && !privacy.confirmingForget.value && (
          <div class="actions">
            <button type="button" class="secondary" onClick={() => (privacy.confirmingForget.value = true)}>
              {t.value('settings:privacy.forget')}
            </button>
          </div>
        )}
        {privacy.confirmingForget.value && (
          <Confirm
            question={t.value('settings:privacy.confirmForget', { count: privacy.drawings.value.length })}
            yes={t.value('settings:privacy.forget')}
            onYes={privacy.forgetDrawings}
            onNo={() => (privacy.confirmingForget.value = false)}
          />
        )}
        <TaskLine task={privacy.drawingsTask} />
      </Card>
    </>
  );
}

// --- Appearance ---------------------------------------------------------------

export function LooksGroup() {
  useEffect(() => {
    void look.loadLooks();
    void loadBackgrounds();
  }, []);
  useEffect(() => {
    for (const b of backgrounds.value) void loadPicture(b.id);
  }, [backgrounds.value]);
  const island = look.island.value;
  const eyes = look.eyes.value;
  const bar = preferences.value.bar;
  const chosen = preferences.value.background;
  return (
    <>
      <Card title={t.value('settings:look.top')} id="look-top">
        <Toggle
          label={t.value('settings:look.island')}
          on={island ? island.island : null}
          onChange={look.setIsland}
          disabled={!!island && !island.supported && !island.island}
          hint={island && !island.supported ? t.value('settings:look.noIsland') : undefined}
        />
        <Toggle label={t.value('settings:look.eyes')} on={eyes ? eyes.eyes : null} onChange={look.setEyes} disabled={!!eyes && !eyes.supported} />
        <TaskLine task={look.lookTask} />
      </Card>
      <Card title={t.value('settings:look.bar')} id="look-bar">
        <Toggle label={t.value('settings:look.notchStyle')} on={bar.notchStyle} onChange={(on) => look.setBar('notchStyle', on)} />
        <Toggle label={t.value('settings:look.moveable')} on={bar.moveable} onChange={(on) => look.setBar('moveable', on)} />
        <Toggle label={t.value('settings:look.onTop')} on={bar.alwaysOnTop} onChange={(on) => look.setBar('alwaysOnTop', on)} />
        <Toggle label={t.value('settings:look.dock')} on={bar.hideDockIcon} onChange={(on) => look.setBar('hideDockIcon', on)} />
        <TaskLine task={look.barTask} />
      </Card>
      <Card title={t.value('settings:look.background')} id="look-background">
        <ul class="thumbs" role="radiogroup" aria-label={t.value('settings:look.background')}>
          <li>
            <button type="button" role="radio" aria-checked={chosen === null} class={chosen === null ? 'thumb on' : 'thumb'} onClick={() => look.chooseBackground(null)}>
              <span class="thumb-blank" />
              <span>{t.value('settings:look.noBackground')}</span>
            </button>
          </li>
          {backgrounds.value.map((b) => (
            <li key={b.id}>
              <button type="button" role="radio" aria-checked={chosen === b.id} class={chosen === b.id ? 'thumb on' : 'thumb'} onClick={() => look.chooseBackground(b.id)}>
                {pictures.value[b.id] ? <img src={pictures.value[b.id]} alt="" /> : <span class="thumb-blank" />}
                <span>{b.display_name}</span>
              </button>
            </li>
          ))}
        </ul>
      </Card>
      <Card title={t.value('settings:language')} id="look-language">
        <label for="language">{t.value('settings:language')}</label>
        <select
          id="language"
          value={language.value}
          onChange={(e) => {
            const lng = e.currentTarget.value;
            if (isLanguage(lng)) void setLanguage(lng);
          }}
        >
          {LANGUAGES.map((lng) => (
            <option value={lng} key={lng}>
              {t.value(`languages.${lng}`)}
            </option>
          ))}
        </select>
      </Card>
    </>
  );
}

// --- Keys -----------------------------------------------------------------------

// One secret: whether it is stored; its value only while revealed; a new
// value typed in a password field; removal after a yes.
export function SecretField({ secretKey, label }: { secretKey: string; label: string }) {
  const s = keys.secretFor(secretKey);
  const v = s.view.value;
  const [value, setValue] = useState('');
  const id = `secret-${secretKey.replace(/[^A-Za-z0-9]/g, '-')}`;
  return (
    <div class="secret-field" aria-label={label}>
      <p class="label">
        {label} · {v.stored === null ? '…' : v.stored ? t.value('settings:keys.stored') : t.value('settings:keys.notStored')}
      </p>
      {v.revealed !== null && (
        <code class="secret" aria-label={t.value('settings:keys.valueOf', { name: label })}>
          {v.revealed}
        </code>
      )}
      <form
        class="inline"
        onSubmit={(e) => {
          e.preventDefault();
          void keys.save(secretKey, value).then((ok) => ok && setValue(''));
        }}
      >
        <input id={id} type="password" autoComplete="off" aria-label={t.value('settings:keys.newValue', { name: label })} value={value} onInput={(e) => setValue(e.currentTarget.value)} />
        <button type="submit" class="secondary">
          {t.value('settings:save')}
        </button>
        {v.stored &&
          (v.revealed === null ? (
            <button type="button" class="secondary" onClick={() => void keys.reveal(secretKey)}>
              {t.value('settings:keys.reveal')}
            </button>
          ) : (
            <button type="button" class="secondary" onClick={() => keys.hide(secretKey)}>
              {t.value('settings:keys.hide')}
            </button>
          ))}
        {v.stored && (
          <button type="button" class="secondary" onClick={() => keys.askRemove(secretKey)}>
            {t.value('settings:keys.remove')}
          </button>
        )}
      </form>
      {v.confirmingRemove && (
        <Confirm
          question={t.value('settings:keys.confirmRemove', { name: label })}
          yes={t.value('settings:keys.remove')}
          onYes={() => keys.remove(secretKey)}
          onNo={() => keys.askRemove(secretKey, false)}
        />
      )}
      <TaskLine task={s.task} />
    </div>
  );
}

export function KeysGroup() {
  useEffect(() => {
    void keys.loadKeys();
  }, []);
  const [name, setName] = useState('');
  const labelOf = (k: string) => {
    const known = keys.KNOWN_KEYS.find((x) => x.key === k);
    return known ? t.value(known.label) : k;
  };
  return (
    <Card title={t.value('settings:keys.title')} id="keys">
      <p class="hint">{t.value('settings:keys.hint')}</p>
      {keys.keys.value.map((k) => (
        <SecretField key={k} secretKey={k} label={labelOf(k)} />
      ))}
      <form
        class="fields"
        onSubmit={(e) => {
          e.preventDefault();
          if (keys.addKey(name)) setName('');
        }}
      >
        <label for="new-key">{t.value('settings:keys.addKey')}</label>
        <div class="inline">
          <input id="new-key" type="text" spellcheck={false} value={name} placeholder="talvex.example" onInput={(e) => setName(e.currentTarget.value)} />
          <button type="submit" class="secondary">
            {t.value('settings:keys.add')}
          </button>
        </div>
      </form>
      <TaskLine task={keys.keysTask} />
    </Card>
  );
}

// --- About ------------------------------------------------------------------------

export function AboutGroup() {
  useEffect(() => {
    void about.loadAbout();
  }, []);
  const a = about.about.value;
  return (
    <Card title={t.value('settings:about.title')} id="about">
      <dl class="facts">
        <dt>{t.value('settings:about.program')}</dt>
        <dd>{a.info ? `${a.info.name} ${a.info.version}` : '…'}</dd>
        <dt>{t.value('settings:about.version')}</dt>
        <dd>{a.version ?? '…'}</dd>
        <dt>{t.value('settings:about.by')}</dt>
        <dd>{a.info?.authors ?? '…'}</dd>
        <dt>{t.value('settings:about.device')}</dt>
        <dd>{a.device ? `${a.device.deviceName} (${a.device.os})` : '…'}</dd>
        <dt>{t.value('settings:about.deviceId')}</dt>
        <dd>
          <code>{a.device?.deviceId ?? '…'}</code>
        </dd>
      </dl>
      <p class="hint">{t.value('settings:about.updates')}</p>
      {!about.confirmingRestart.value ? (
        <div class="actions">
          <button type="button" class="secondary" onClick={() => (about.confirmingRestart.value = true)}>
            {t.value('settings:about.restart')}
          </button>
        </div>
      ) : (
        <Confirm question={t.value('settings:about.confirmRestart')} yes={t.value('settings:about.restart')} onYes={about.restart} onNo={() => (about.confirmingRestart.value = false)} />
      )}
      <TaskLine task={about.aboutTask} />
    </Card>
  );
}
