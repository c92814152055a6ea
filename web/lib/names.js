// The names the pages share with the native side: the commands they invoke and the
// events they listen to. Named exports, so that a misspelt name fails the bundle
// instead of reaching the native side as an unknown command.

// Commands
export const LOG_FRONTEND = "log_frontend";
export const LOG_BOOTSTRAP = "log_bootstrap";
export const GET_SETTINGS = "get_settings";
export const OPEN_SETTINGS = "open_settings";
export const GET_ACTIVITY_STATUS = "get_activity_status";
export const DISMISS_GREETING = "dismiss_greeting";
export const SET_OCEAN_SOUND = "set_ocean_sound";
export const GET_NICKNAME = "get_nickname";
export const OPEN_CHAT = "open_chat";
export const CLOSE_CHAT = "close_chat";
export const GET_INTRO = "get_intro";
export const GET_CHAT_HISTORY = "get_chat_history";
export const CLEAR_CHAT_HISTORY = "clear_chat_history";
export const SEND_CHAT = "send_chat";
export const GET_RELAY_STATUS = "get_relay_status";
export const GET_AUTH_STATUS = "get_auth_status";
export const AUTH_REQUEST_LINK = "auth_request_link";
export const AUTH_POLL = "auth_poll";
export const WANT_MORE = "want_more";
export const GET_MEMORIES = "get_memories";
export const DELETE_MEMORY = "delete_memory";
export const CLEAR_MEMORIES = "clear_memories";
export const CMD_REQUEST = "cmd_request";
export const CMD_LIST_PENDING = "cmd_list_pending";
export const CMD_DECIDE = "cmd_decide";
export const FILE_LIST_DIR = "file_list_dir";
export const FILE_READ = "file_read";
export const FILE_WRITE = "file_write";
export const FILE_CREATE = "file_create";
export const GET_WORKSPACE_ROOT = "get_workspace_root";
export const SET_WORKSPACE_ROOT = "set_workspace_root";
export const SET_CLICK_REGIONS = "set_click_regions";
export const SET_DND = "set_dnd";
export const NOTE_ACTIVITY = "note_activity";
export const START_DRAGGING = "plugin:window|start_dragging";
// the settings page and its account card
export const SAVE_SETTINGS = "save_settings";
export const GET_SOUL_PRESETS = "get_soul_presets";
export const GET_GREETING_STATUS = "get_greeting_status";
export const SET_PET_SIZE = "set_pet_size";
export const CLOSE_SETTINGS = "close_settings";
export const AUTH_LOGOUT = "auth_logout";
export const AUTH_DELETE_ACCOUNT = "auth_delete_account";
export const SYNC_NOW = "sync_now";

// Events
export const EVENT_GREET = "greet";
export const EVENT_MEMORY_LEARNED = "memory-learned";
export const EVENT_NICKNAME_CONFIRM_REQUEST = "nickname-confirm-request";
export const EVENT_AUTH_CHANGED = "auth-changed";
export const EVENT_SYNC_STATUS = "sync-status";
export const EVENT_OPEN_CHAT = "open-chat";
export const EVENT_CLOSE_CHAT = "close-chat";
export const EVENT_OPEN_CHAT_REQUEST = "open-chat-request";
export const EVENT_CHAT_CHUNK = "chat-chunk";
export const EVENT_CMD_APPROVAL_REQUESTED = "cmd-approval-requested";
export const EVENT_CMD_DECIDED = "cmd-decided";
