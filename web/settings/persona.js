// The persona card: one toggle per preset the native side offers (the page keeps no
// preset texts of its own) and the text area. Picking a preset puts its text in the
// area; a text that differs from the selected preset's is saved as "custom".
import { byId } from "../lib/dom.js";

const DEFAULT_PRESET = "tidemote";
const presetRow = byId("persona-presets");
const soulArea = byId("soul");
let presets = [];
let selected = DEFAULT_PRESET;

function presetText(id) {
  const found = presets.find(function (p) { return p.id === id; });
  return found ? found.text : "";
}

function paintToggles() {
  Array.from(presetRow.children).forEach(function (button) {
    button.setAttribute("aria-pressed", String(button.dataset.preset === selected));
  });
}

// Rows {id, name, text}; anything else is dropped.
export function setPresets(list) {
  presets = (Array.isArray(list) ? list : []).filter(function (p) { return p && typeof p === "object"; })
    .map(function (p) {
      return { id: String(p.id == null ? "" : p.id), name: String(p.name == null ? "" : p.name),
        text: String(p.text == null ? "" : p.text) };
    });
  presetRow.textContent = "";
  presets.forEach(function (p) {
    const button = document.createElement("button");
    button.type = "button";
    button.className = "toggle";
    button.dataset.preset = p.id;
    button.textContent = p.name;
    button.addEventListener("click", function () {
      selected = p.id;
      soulArea.value = p.text;
      paintToggles();
    });
    presetRow.appendChild(button);
  });
  paintToggles();
}

// What the form shows for a stored persona: a blank text means the default preset
// with its text.
export function personaFromSettings(settings) {
  const soul = settings.soul == null ? "" : String(settings.soul);
  if (!soul.trim()) return { preset: DEFAULT_PRESET, text: presetText(DEFAULT_PRESET) };
  return { preset: settings.soul_preset ? String(settings.soul_preset) : DEFAULT_PRESET, text: soul };
}

export function readPersona() { return { preset: selected, text: soulArea.value }; }

export function writePersona(persona) {
  selected = persona.preset;
  soulArea.value = persona.text;
  paintToggles();
}

// The two keys a save sends for the shown persona.
export function personaFields(persona) {
  const text = persona.text.trim();
  const preset = text === presetText(persona.preset).trim() ? persona.preset : "custom";
  return { soul: text, soul_preset: preset };
}
