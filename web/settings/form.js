// The settings form: what it shows for a stored record, what it holds now, and the
// record keys a save sends for it. A save sends only the groups of keys the user
// changed since the form was last filled, so that whatever changed the stored
// record meanwhile (a nickname confirmed in the chat, the ocean sound from the pet
// menu, a synced persona) stays as it is.
import { byId, setText } from "../lib/dom.js";
import { personaFields, personaFromSettings, readPersona, writePersona } from "./persona.js";

const el = {
  adult: byId("age-adult"),
  minor: byId("age-minor"),
  ageStatus: byId("age-status"),
  minorNote: byId("minor-note"),
  stats: byId("stats-opt-in"),
  autostart: byId("autostart"),
  quietEnabled: byId("quiet-enabled"),
  quietStart: byId("quiet-start"),
  quietEnd: byId("quiet-end"),
  greetings: byId("greetings-enabled"),
  greetingCount: byId("greeting-count"),
  nickname: byId("nickname"),
  petSize: byId("pet-size"),
  firstRun: byId("first-run-card"),
};

const AGE_STATUS = { adult: "已确认成年", minor: "未成年人模式", none: "" };
let age = "none";

function paintAge() {
  el.adult.setAttribute("aria-pressed", String(age === "adult"));
  el.minor.setAttribute("aria-pressed", String(age === "minor"));
  setText(el.ageStatus, AGE_STATUS[age]);
  el.minorNote.hidden = age !== "minor";
}

export function ageAnswered() { return age !== "none"; }

// The form's values for a record as get_settings gives it.
export function valuesFromSettings(s) {
  const text = function (value, fallback) { return value ? String(value) : fallback; };
  return {
    age: s.age_confirmed ? (s.is_adult ? "adult" : "minor") : "none",
    stats_opt_in: !!s.stats_opt_in,
    autostart: !!s.autostart,
    quiet_hours_enabled: !!s.quiet_hours_enabled,
    quiet_start: text(s.quiet_start, "22:00"),
    quiet_end: text(s.quiet_end, "08:00"),
    greetings_enabled: !!s.greetings_enabled,
    nickname: text(s.nickname, "主人"),
    pet_size: String(s.pet_size ? s.pet_size : 200),
    persona: personaFromSettings(s),
  };
}

export function readForm() {
  return {
    age: age,
    stats_opt_in: el.stats.checked,
    autostart: el.autostart.checked,
    quiet_hours_enabled: el.quietEnabled.checked,
    quiet_start: el.quietStart.value,
    quiet_end: el.quietEnd.value,
    greetings_enabled: el.greetings.checked,
    nickname: el.nickname.value,
    pet_size: el.petSize.value,
    persona: readPersona(),
  };
}

export function writeForm(values) {
  age = values.age;
  paintAge();
  el.stats.checked = values.stats_opt_in;
  el.autostart.checked = values.autostart;
  el.quietEnabled.checked = values.quiet_hours_enabled;
  el.quietStart.value = values.quiet_start;
  el.quietEnd.value = values.quiet_end;
  el.greetings.checked = values.greetings_enabled;
  el.nickname.value = values.nickname;
  el.petSize.value = values.pet_size;
  writePersona(values.persona);
}

// The record keys each form value stands for, as a save sends them.
const GROUPS = {
  age: function (v) { return { age_confirmed: v.age !== "none", is_adult: v.age === "adult" }; },
  stats_opt_in: function (v) { return { stats_opt_in: v.stats_opt_in }; },
  autostart: function (v) { return { autostart: v.autostart }; },
  quiet_hours_enabled: function (v) { return { quiet_hours_enabled: v.quiet_hours_enabled }; },
  quiet_start: function (v) { return { quiet_start: v.quiet_start || "22:00" }; },
  quiet_end: function (v) { return { quiet_end: v.quiet_end || "08:00" }; },
  greetings_enabled: function (v) { return { greetings_enabled: v.greetings_enabled }; },
  nickname: function (v) { return { nickname: v.nickname.trim() || "主人" }; },
  pet_size: function (v) { return { pet_size: Number(v.pet_size) || 200 }; },
  persona: function (v) { return personaFields(v.persona); },
};

// The form values that differ from `since` (keyed like the values).
export function editedValues(since) {
  const now = readForm();
  const edited = {};
  Object.keys(GROUPS).forEach(function (name) {
    if (JSON.stringify(GROUPS[name](now)) !== JSON.stringify(GROUPS[name](since))) edited[name] = now[name];
  });
  return edited;
}

// The record keys of edited values.
export function fieldsOf(edited) {
  const fields = {};
  Object.keys(edited).forEach(function (name) {
    const values = {};
    values[name] = edited[name];
    Object.assign(fields, GROUPS[name](values));
  });
  return fields;
}

export function showFirstRun(show) { el.firstRun.hidden = !show; }

export function showGreetingStatus(status) {
  if (!status || typeof status !== "object") return;
  setText(el.greetingCount, "今天我已经主动找过你 " + status.count_today + " 次（每天最多 " + status.daily_limit +
    " 次）" + (status.in_quiet_hours ? "；现在是安静时段，我不会主动说话" : ""));
}

export function mountForm() {
  el.adult.addEventListener("click", function () { age = "adult"; paintAge(); });
  el.minor.addEventListener("click", function () { age = "minor"; paintAge(); });
  paintAge();
}
