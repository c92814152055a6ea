/*
 * Holds fixed texts in three groups, window labels, page events and audit tags, with no logic of
 * its own. Being inline constexpr, they can be included from many sources without clashing at link
 * time. The compiler cannot check the pages' side, so a changed label or event text must be
 * changed there too.
 */
#pragma once
// The names the native side shares with the pages and the audit log, in one place.

namespace tidemote::state {

namespace window_label {
// The text is "main", not "pet", so code that compares labels should use the constant.
inline constexpr const char* pet = "main";
inline constexpr const char* settings = "settings";
}  // namespace window_label

// Events to the pages.
namespace event_name {
inline constexpr const char* greet = "greet";
inline constexpr const char* chat_chunk = "chat-chunk";
inline constexpr const char* memory_learned = "memory-learned";
inline constexpr const char* nickname_confirm_request = "nickname-confirm-request";
inline constexpr const char* auth_changed = "auth-changed";
inline constexpr const char* sync_status = "sync-status";
inline constexpr const char* open_chat = "open-chat";
inline constexpr const char* close_chat = "close-chat";
// A separate event from open_chat, whose text is the beginning of this one: compare whole names,
// not prefixes.
inline constexpr const char* open_chat_request = "open-chat-request";
inline constexpr const char* cmd_approval_requested = "cmd-approval-requested";
inline constexpr const char* cmd_decided = "cmd-decided";
}  // namespace event_name

// Tags of audit.log lines.
namespace audit_tag {
// These serve as the tag argument of AppState::audit. Lines are appended, so after a renaming the
// log holds both the old and the new tag.
inline constexpr const char* start = "START";
inline constexpr const char* data_dir = "DATA_DIR";
inline constexpr const char* settings_window_missing = "SETTINGS_WINDOW_MISSING";
inline constexpr const char* click_regions = "CLICK_REGIONS";
inline constexpr const char* click_through = "CLICK_THROUGH";
inline constexpr const char* delete_memory = "DELETE_MEMORY";
inline constexpr const char* clear_memories = "CLEAR_MEMORIES";
inline constexpr const char* file_read = "FILE_READ";
inline constexpr const char* file_write = "FILE_WRITE";
inline constexpr const char* file_create = "FILE_CREATE";
inline constexpr const char* file_list = "FILE_LIST";
// Each of the four file actions has a tag of its own for the denied case. "FILE_READ" is also the
// start of "FILE_READ_DENIED", so a plain text search for the first finds both.
inline constexpr const char* file_read_denied = "FILE_READ_DENIED";
inline constexpr const char* file_write_denied = "FILE_WRITE_DENIED";
inline constexpr const char* file_create_denied = "FILE_CREATE_DENIED";
inline constexpr const char* file_list_denied = "FILE_LIST_DENIED";
// The one tag whose text is not its constant's name in capitals; search the log for "WS_SET".
inline constexpr const char* workspace_set = "WS_SET";
inline constexpr const char* dismiss_greeting = "DISMISS_GREETING";
inline constexpr const char* tick = "TICK";
inline constexpr const char* cmd_request = "CMD_REQUEST";
inline constexpr const char* cmd_exec = "CMD_EXEC";
inline constexpr const char* cmd_reject = "CMD_REJECT";
inline constexpr const char* extract_nickname_gate = "EXTRACT_NICKNAME_GATE";
inline constexpr const char* extract_learn = "EXTRACT_LEARN";
inline constexpr const char* sync_trim = "SYNC_TRIM";
inline constexpr const char* sync_too_large = "SYNC_TOO_LARGE";
inline constexpr const char* secret_key_renewed = "SECRET_KEY_RENEWED";
}  // namespace audit_tag

}  // namespace tidemote::state
