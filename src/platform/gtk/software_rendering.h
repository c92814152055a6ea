#pragma once

namespace tidemote::platform::gtk {

// Where there is no graphics card, the web views draw with Mesa's software rasteriser,
// which by default wakes one thread per core for every frame. The pet's frames are
// small and few, so one rasteriser thread draws them for less processor time. Called
// before any thread starts (the web processes inherit the environment); a value the
// user has set is kept. No effect on a graphics card.
void prefer_one_software_rasterizer_thread();

}  // namespace tidemote::platform::gtk
