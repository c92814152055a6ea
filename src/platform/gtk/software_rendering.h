#pragma once

namespace tidemote::platform::gtk {

// Where there is no graphics card, the web views draw with Mesa's software rasteriser,
// which by default wakes one thread per core for every frame. The pet's frames are
// small and few, so one rasteriser thread draws them for less processor time. Called
// before any thread starts (the web processes inherit the environment); a value the
// user has set is kept. No effect on a graphics card.
void prefer_one_software_rasterizer_thread();

// The page process paints the composited window's layers with Skia on the processor
// instead of through GL. Through the software rasteriser, GL painting only costs more:
// a GL context per painting thread and Skia's texture caches (tens of MiB that grow
// with what the chat panel has shown), and the layers are small. Called, like the one
// above, before any thread starts; a value the user has set is kept.
void prefer_processor_painting();

// The page process's compositing takes buffers of hundreds of KiB from malloc as the
// chat panel opens, fills and closes. Once such a buffer is freed, glibc raises its
// mmap threshold above that size, so later ones come from the heap and stay with the
// process when freed: tens of MiB after a few hundred chat turns. A fixed threshold
// keeps every large buffer in a mapping of its own, which goes back when freed. Read
// by the processes the program starts (its web and network processes); a value the
// user has set is kept.
void prefer_large_buffers_returned();

}  // namespace tidemote::platform::gtk
