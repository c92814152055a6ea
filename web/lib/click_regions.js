// The rectangles of the pet window that must stay clickable are reported with the pet
// interaction work; every place that shows or hides something already calls this.
export function reportClickRegions() {}
