// The settings route: the grouped settings page.
export { SettingsPage as Settings } from '../settings/SettingsPage';
