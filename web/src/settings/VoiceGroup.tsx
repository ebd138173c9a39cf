// The voice group: the microphone, the speech model, spoken replies, the
// holds, the voice program and the voice detection's tuning.

import { useEffect, useState } from 'preact/hooks';
import { formatSize, t } from '../state/i18n';
import { modelLabel } from '../state/speechModel';
import type { VadSettingsPayload } from '../bridge';
import { preferences } from '../state/preferences';
import { VOICE_KEY } from '../voice/speak';
import { program, programAction, programWords, readProgram } from '../voice/program';
import { Card, Progress, SaveForm, TaskLine, Toggle } from '../ui/controls';
import * as voice from './voice';
import * as keys from './keys';
import { SecretField } from './KeysGroup';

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
    <Card title={t.value('settings:voice.devices')} id="voice-devices" task={voice.devicesTask}>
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
            ? t.value(m.model_loaded ? 'settings:voice.modelInMemory' : 'settings:voice.modelPresent', { name: modelLabel(m.model_name), size: formatSize(m.model_size_bytes) })
            : t.value('settings:voice.modelMissing', { name: modelLabel(m.model_name) })}
        </p>
      )}
      {dl && <Progress value={dl.bytes} max={dl.total} label={dl.total ? t.value('settings:voice.downloading', { done: formatSize(dl.bytes), total: formatSize(dl.total) }) : formatSize(dl.bytes)} />}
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
    <Card title={t.value('settings:voice.replies')} id="voice-replies" task={voice.testTask}>
      <Toggle label={t.value('settings:voice.speakReplies')} on={speech.speakReplies} onChange={(on) => voice.setSpeech({ speakReplies: on })} />
      <Toggle label={t.value('settings:voice.bargeIn')} on={speech.bargeIn} onChange={(on) => voice.setSpeech({ bargeIn: on })} />
      <label for="volume">{t.value('settings:voice.volume')}</label>
      <input id="volume" type="range" min="0" max="1" step="0.05" value={speech.volume} onChange={(e) => voice.setSpeech({ volume: Number(e.currentTarget.value) })} />
      <SecretField secretKey={VOICE_KEY} label={t.value('settings:keys.voiceKey')} />
      <SaveForm onSave={() => voice.setVoiceId(voiceId)}>
        <label for="voice-id">{t.value('settings:voice.voiceId')}</label>
        <input id="voice-id" type="text" value={voiceId} spellcheck={false} onInput={(e) => setVoiceId(e.currentTarget.value)} />
      </SaveForm>
      <label for="test-phrase">{t.value('settings:voice.test')}</label>
      <div class="inline">
        <input id="test-phrase" type="text" value={phrase} maxLength={voice.TEST_LIMIT} onInput={(e) => setPhrase(e.currentTarget.value)} />
        <button type="button" class="secondary" disabled={voice.testTask.value.busy} onClick={() => void voice.speakTest(phrase)}>
          {t.value('settings:voice.speak')}
        </button>
      </div>
    </Card>
  );
}

function Holds() {
  const d = preferences.value.dictation;
  const [vocabulary, setVocabulary] = useState(d.vocabulary);
  const [blocklist, setBlocklist] = useState(d.blocklist);
  return (
    <Card title={t.value('settings:voice.dictation')} id="voice-dictation" task={voice.holdTask}>
      <Toggle id="dictation-switch" label={t.value('settings:voice.dictationOn')} on={d.enabled} onChange={(on) => voice.saveDictation({ enabled: on })} />
      <label for="chord">{t.value('settings:voice.chord')}</label>
      <select id="chord" value={d.chord} onChange={(e) => void voice.saveDictation({ chord: e.currentTarget.value === 'ctrl-shift' ? 'ctrl-shift' : 'fn-control' })}>
        <option value="fn-control">{t.value('settings:voice.chordFn')}</option>
        <option value="ctrl-shift">{t.value('settings:voice.chordCtrl')}</option>
      </select>
      <SaveForm onSave={() => voice.saveDictation({ vocabulary, blocklist })}>
        <label for="vocabulary">{t.value('settings:voice.vocabulary')}</label>
        <textarea id="vocabulary" rows={2} value={vocabulary} onInput={(e) => setVocabulary(e.currentTarget.value)} />
        <label for="blocklist">{t.value('settings:voice.blocklist')}</label>
        <textarea id="blocklist" rows={2} value={blocklist} onInput={(e) => setBlocklist(e.currentTarget.value)} />
      </SaveForm>
      <Toggle label={t.value('settings:voice.holdToTalk')} on={preferences.value.holdToTalk} onChange={voice.setHoldToTalk} hint={t.value('settings:voice.holdHint')} />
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

const VAD_FIELDS: { key: voice.VadNumber; step: string }[] = [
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
  if (!shown) return <Card title={t.value('settings:voice.vadTitle')} id="voice-vad" task={voice.vadTask} />;
  return (
    <Card title={t.value('settings:voice.vadTitle')} id="voice-vad" task={voice.vadTask}>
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
    </Card>
  );
}
