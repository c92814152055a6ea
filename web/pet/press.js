// Whether a press on the whale is under way (not yet a tap or a drag). The leap timer
// waits for it; pet/interaction.js owns it.
export const press = { pending: false, dragging: false, x: 0, y: 0 };

export function pressPending() { return press.pending; }
