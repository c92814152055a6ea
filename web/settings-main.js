// The settings page (bundled into settings.js). Its panel comes with the settings
// work; the page loads this script already so that its policy and hash stay in place.
