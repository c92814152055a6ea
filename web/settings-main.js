// The settings page (bundled into settings.js): the account card, then the settings
// form with the first-run questions, the workspace folder and the persona. The form
// loads here, again at the moments that change the stored record, and whenever the
// window comes back to the user: the chat may have changed the nickname meanwhile.
// Those later loads keep what the user has edited but not saved yet.
import { mountAccountCard } from "./settings/account_card.js";
import { loadSettings, mountSettingsForm } from "./settings/settings_form.js";

mountSettingsForm();
mountAccountCard(function () { loadSettings(true); });
loadSettings(false);
// Shown again after being hidden, or switched back to from the pet's chat.
document.addEventListener("visibilitychange", function () {
  if (document.visibilityState === "visible") loadSettings(true);
});
window.addEventListener("focus", function () { loadSettings(true); });
