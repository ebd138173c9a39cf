// What a window follows while it is open, so that it shows what another
// window or the native side changed: the person's choices (preferences,
// language) in every window; in the windows other than the bar, whose loops
// hear these themselves, also privacy, the speech model and the character.

import { followOtherWindows } from './characters';
import { followLanguage } from './i18n';
import { followPreferences } from './preferences';
import { followPrivacy } from './privacy';
import { followModel } from './speechModel';

export function followWindowFacts(bar: boolean): () => void {
  const stops = [followPreferences(), followLanguage()];
  if (!bar) stops.push(followPrivacy(), followModel(), followOtherWindows());
  return () => stops.forEach((stop) => stop());
}
