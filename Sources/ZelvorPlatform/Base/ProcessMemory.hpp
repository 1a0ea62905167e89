#pragma once

namespace zelvor {

// Process-wide allocator settings that keep a long-running recorder's memory
// small, made once, before the recorder starts its threads. The application's
// entry calls this first thing; the recorder's production factory calls it
// too, so a process that records always has them. Later calls do nothing.
//
// - At most two malloc arenas (M_ARENA_MAX). glibc otherwise gives each busy
//   thread an arena of its own (the recorder has some fifteen threads), and
//   memory freed into one arena is never reused by the others.
// - No transparent huge pages (PR_SET_THP_DISABLE). libx264 asks for huge
//   pages on its large buffers, which makes every partly used 2 MiB region
//   resident whole: about 10 MiB more at 1920x1080, for no gain at 15 frames
//   a second.
void configureProcessMemory();

} // namespace zelvor
