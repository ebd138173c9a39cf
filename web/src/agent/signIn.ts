// The sign-in module: the browser signs the person in and comes back to the
// program's loopback listener, which hands the address on as
// "deep-link-auth". The sign-in page's address is a deployment setting
// (window.__ENV__.APP_URL); without it there is nothing to open.

import { errorText, invoke } from '../bridge';
import { completeAgentLogin, expectAgentLogin, forgetAgentLogin, type SignInOutcome } from './tool';

declare global {
  interface Window {
    __ENV__?: Record<string, string>;
  }
}

function randomState(): string {
  const bytes = new Uint8Array(16);
  crypto.getRandomValues(bytes);
  return [...bytes].map((b) => b.toString(16).padStart(2, '0')).join('');
}

export type SignInResult = { ok: true } | { ok: false; error: string } | { ok: false; notConfigured: true };

export async function startSignIn(): Promise<SignInResult> {
  const base = window.__ENV__?.APP_URL;
  if (!base) return { ok: false, notConfigured: true };
  const state = randomState();
  // Known before the listener starts, so even a quick callback counts.
  expectAgentLogin(state);
  try {
    const device = await invoke('get_device_identity');
    const callback = await invoke('start_auth_loopback', { state });
    const url = new URL('/login', base);
    url.searchParams.set('redirect_uri', callback);
    url.searchParams.set('state', state);
    url.searchParams.set('device_id', device.deviceId);
    url.searchParams.set('device_name', device.deviceName);
    await invoke('plugin:opener|open_url', { url: url.toString() });
    return { ok: true };
  } catch (e) {
    forgetAgentLogin(state);
    return { ok: false, error: errorText(e) };
  }
}

// A "deep-link-auth" address: a sign-in this page started (its state came
// back), which may give the agent its endpoint and token; or anything else,
// which is not a sign-in.
export function finishSignIn(link: string): Promise<SignInOutcome> {
  return completeAgentLogin(link);
}
