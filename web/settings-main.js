// The settings page (bundled into settings.js): the account card, then the settings
// form with the first-run questions, the workspace folder and the persona. The form
// loads once here; later loads come from the moments that change the stored record.
import { mountAccountCard } from "./settings/account_card.js";
import { loadSettings, mountSettingsForm } from "./settings/settings_form.js";

mountSettingsForm();
mountAccountCard(function () { loadSettings(true); });
loadSettings(false);
