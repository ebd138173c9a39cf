// What the voice loop shows: under the strip, the problem in the way with
// its fix, a download's progress, what was heard, why replies are quiet;
// in the popover, the voice panel with its switches and the voice program.

import { useEffect, useState } from 'preact/hooks';
import { errorText, invoke, type AudioDevice } from '../../bridge';
import { formatSize, t } from '../../state/i18n';
import { assistant } from '../../state/assistant';
import { preferences, updatePreferences } from '../../state/preferences';
import { chooseInput, fixProblem, handsFree, setQuiet, setSpeakReplies, setVolume as setSpeechVolume } from '../loop';
import { program, programAction, programWords, readProgram } from '../program';
import { toggleRecording } from '../record';
import { stopSpeech } from '../speak';
import { dismissProblem, download, shownProblem, voice, voiceLineShown } from '../state';
import './voice.css';
import { Switch } from '../../ui/Switch';

export function DownloadLine() {
  const d = download.value;
  if (!d) return null;
  return (
    <div class="notice voice-line" role="status">
      <span>{d.total ? t.value('voice:panel.downloadingOf', { done: formatSize(d.bytes), total: formatSize(d.total) }) : t.value('voice:panel.downloading', { done: formatSize(d.bytes) })}</span>
      <progress max={d.total ?? undefined} value={d.total ? d.bytes : undefined} aria-label={t.value('voice:panel.model')} />
    </div>
  );
}

// Under the strip.
export function VoiceLine() {
  const p = shownProblem.value;
  const v = voice.value;
  if (download.value) return <DownloadLine />;
  if (p) {
    return (
      <div class="notice error voice-line" role="alert">
        <span class="notice-text">{p.text}</span>
        <button type="button" class="primary" onClick={() => void fixProblem(p.fix)}>
          {t.value(`voice:fix.${p.fix}`)}
        </button>
        <button type="button" class="icon small" aria-label={t.value('voice:fix.dismiss')} onClick={dismissProblem}>
          ×
        </button>
      </div>
    );
  }
  if (v.recording) {
    return (
      <div class="notice voice-line" role="status">
        <span>{t.value('voice:status.recording')}</span>
        <meter min={0} max={1} value={v.level} aria-label={t.value('voice:panel.level')} />
        <button type="button" class="secondary" onClick={() => void toggleRecording()}>
          {t.value('voice:record.stop')}
        </button>
      </div>
    );
  }
  if (!voiceLineShown()) return null;
  const note = v.speaking ? null : v.held;
  const heard = v.listen !== 'on' || v.heard === null ? null : v.heard ? t.value('voice:panel.heard', { text: v.heard }) : t.value('voice:nothingHeard');
  return (
    <div class="notice voice-line" role="status">
      <span class="notice-text">{v.speaking ? (heard ?? '') : (note ?? heard)}</span>
      {v.speaking && (
        <button type="button" class="secondary" onClick={() => void stopSpeech()}>
          {t.value('voice:panel.stopSpeech')}
        </button>
      )}
    </div>
  );
}

function Microphones() {
  const [list, setList] = useState<AudioDevice[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    invoke('list_audio_input_devices').then(setList, (e: unknown) => setError(errorText(e)));
  }, []);
  const chosen = preferences.value.input ?? '';
  return (
    <label class="voice-field">
      <span>{t.value('voice:panel.microphone')}</span>
      <select value={chosen} onChange={(e) => void chooseInput(e.currentTarget.value || null)}>
        <option value="">{t.value('voice:panel.systemDefault')}</option>
        {(list ?? []).map((d) => (
          <option key={d.name} value={d.name}>
            {d.name}
          </option>
        ))}
      </select>
      {error && <span class="voice-error">{error}</span>}
      {voice.value.fallback && <span class="voice-note">{voice.value.fallback}</span>}
    </label>
  );
}

function Program() {
  const p = program.value;
  useEffect(() => void readProgram(), []);
  const absent = p.error !== null && /binary missing|binary path not set/.test(p.error);
  const running = p.status === 'running' || p.status === 'starting';
  return (
    <div class="voice-program">
      <h3>{t.value('voice:program.title')}</h3>
      <p>
        {programWords(p)}
        {p.error && !absent && <span class="voice-error"> {p.error}</span>}
      </p>
      <div class="voice-actions">
        {absent || p.status === 'error' ? (
          <button type="button" class="primary" disabled={!!p.busy} onClick={() => void programAction('install')}>
            {t.value('voice:program.install')}
          </button>
        ) : null}
        <button type="button" class="secondary" disabled={!!p.busy || absent} onClick={() => void programAction(running ? 'stop' : 'start')}>
          {t.value(running ? 'voice:program.stop' : 'voice:program.start')}
        </button>
        {!absent && (
          <button type="button" class="secondary" disabled={!!p.busy} onClick={() => void programAction('uninstall')}>
            {t.value('voice:program.uninstall')}
          </button>
        )}
        {p.busy && <span class="spinner" aria-label={t.value(`voice:program.${p.busy}`)} />}
      </div>
      {p.downloaded !== null && (
        <div class="voice-field" role="status">
          <span>{t.value('voice:program.downloaded', { done: formatSize(p.downloaded) })}</span>
          <progress aria-label={t.value('voice:program.title')} />
        </div>
      )}
      {p.events.length > 0 && (
        <ul class="voice-events">
          {p.events.map((e, i) => (
            <li key={i}>{e}</li>
          ))}
        </ul>
      )}
    </div>
  );
}

// In the popover.
export function VoicePanel() {
  const prefs = preferences.value;
  const v = voice.value;
  return (
    <section class="bar-settings voice-panel" aria-labelledby="voice-title">
      <h2 id="voice-title">{t.value('voice:panel.title')}</h2>
      <ul>
        <Switch label={t.value('voice:panel.listen')} on={assistant.value.voiceOn} onToggle={() => handsFree(!assistant.value.voiceOn)} />
        <Switch label={t.value('voice:panel.speak')} on={assistant.value.speakReplies} onToggle={() => setSpeakReplies(!assistant.value.speakReplies)} />
        <Switch
          label={t.value('voice:panel.bargeIn')}
          on={prefs.speech.bargeIn}
          onToggle={() => updatePreferences((p) => ({ ...p, speech: { ...p.speech, bargeIn: !p.speech.bargeIn } }))}
        />
        <Switch label={t.value('voice:panel.quiet')} on={prefs.quiet.manual} onToggle={() => setQuiet(!prefs.quiet.manual, prefs.quiet.autoDetect)} />
        <Switch label={t.value('voice:panel.quietAuto')} on={prefs.quiet.autoDetect} onToggle={() => setQuiet(prefs.quiet.manual, !prefs.quiet.autoDetect)} />
      </ul>
      <label class="voice-field">
        <span>{t.value('voice:panel.volume')}</span>
        <input
          type="range"
          min={0}
          max={1}
          step={0.05}
          value={prefs.speech.volume}
          onChange={(e) => void setSpeechVolume(e.currentTarget.valueAsNumber)}
        />
      </label>
      <Microphones />
      <div class="voice-actions">
        <button type="button" class="secondary" onClick={() => void toggleRecording()}>
          {t.value(v.recording ? 'voice:record.stop' : 'voice:record.start')}
        </button>
      </div>
      <Program />
    </section>
  );
}
