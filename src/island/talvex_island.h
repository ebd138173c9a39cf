/* The island module's entry points, callable from any thread: each returns
 * at once when the island is unsupported and otherwise runs its work on the
 * main thread, inline when called there, else queued in call order. */
#ifndef TALVEX_ISLAND_H
#define TALVEX_ISLAND_H

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Receives one NUL-terminated compact JSON action, valid during the call. */
typedef void (*talvex_island_action_callback)(const char* action_json);

bool talvex_island_supported(void);
/* True when supported, also while the start is still queued. */
bool talvex_island_start(talvex_island_action_callback callback);
/* The text is copied before the call returns; null is ignored. */
void talvex_island_update(const char* state_json);
void talvex_island_set_expanded(bool expanded, bool focus);
/* Reads whether the island is expanded when the work runs. */
void talvex_island_toggle(bool focus);
void talvex_island_set_visible(bool visible);
void talvex_island_set_eyes(bool on);
/* Screen points, y measured from the top of the main screen. */
void talvex_island_look_at(double x, double y);
void talvex_island_voice(double speaking, double listening);

#ifdef __cplusplus
}
#endif

#endif
