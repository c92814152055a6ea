// window.tidemote: the functions the pet page publishes for the workspace tools (files
// in the workspace folder, console commands that the user approves). Outside the
// shell each one shows a toast and rejects.
import { IN_SHELL, invoke, PREVIEW_ERROR } from "./bridge.js";
import {
  CMD_LIST_PENDING, CMD_REQUEST, FILE_CREATE, FILE_LIST_DIR, FILE_READ, FILE_WRITE,
  GET_WORKSPACE_ROOT, SET_WORKSPACE_ROOT,
} from "./names.js";
import { toast } from "./toast.js";

const PREVIEW_TOAST = "这个页面不在潮粒桌面应用里，命令发不出去（仅预览）";

function published(run) {
  return function (...args) {
    if (!IN_SHELL) {
      toast(PREVIEW_TOAST, true);
      return Promise.reject(new Error(PREVIEW_ERROR));
    }
    return run(...args);
  };
}

export function publishPageInterface() {
  window.tidemote = Object.freeze({
    listDir: published(function (relPath) {
      return invoke(FILE_LIST_DIR, { relPath: relPath == null ? "" : relPath });
    }),
    readFile: published(function (relPath) {
      return invoke(FILE_READ, { relPath: relPath });
    }),
    writeFile: published(function (relPath, content) {
      return invoke(FILE_WRITE, { relPath: relPath, content: content }).then(function (bytes) {
        toast("已写入 " + relPath + "（" + bytes + " 字节）");
        return bytes;
      });
    }),
    createFile: published(function (relPath) {
      return invoke(FILE_CREATE, { relPath: relPath }).then(function (result) {
        toast("已新建 " + relPath);
        return result;
      });
    }),
    getWorkspaceRoot: published(function () { return invoke(GET_WORKSPACE_ROOT); }),
    setWorkspaceRoot: published(function (path) { return invoke(SET_WORKSPACE_ROOT, { path: path }); }),
    requestCommand: published(function (command, purpose) {
      return invoke(CMD_REQUEST, { command: command, purpose: purpose == null ? "" : purpose });
    }),
    listPending: published(function () { return invoke(CMD_LIST_PENDING); }),
  });
}
