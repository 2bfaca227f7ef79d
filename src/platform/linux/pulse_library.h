/*
 * Redirects each listed PulseAudio call through a table of function pointers, so libpulse need not
 * be linked. One X-macro list drives both the table's slots and the lookup in load_pulse; the
 * #defines at the end then rename every call site to its slot. The order matters: the real
 * declarations and the table types must come before those #defines.
 */
#pragma once
// PulseAudio, opened when sound is first captured (see shared_library.h). Include this
// instead of <pulse/pulseaudio.h>: the names below then call through the table.
#include <pulse/pulseaudio.h>

#include "common/error.h"

// Adding a function takes a line here and a matching #define below; the slot and its lookup follow
// from this list alone.
#define ZT_PULSE_FUNCTIONS(X)             \
    X(pa_channel_map_valid)               \
    X(pa_context_connect)                 \
    X(pa_context_disconnect)              \
    X(pa_context_errno)                   \
    X(pa_context_get_server_info)         \
    X(pa_context_get_sink_info_by_name)   \
    X(pa_context_get_source_info_by_name) \
    X(pa_context_get_state)               \
    X(pa_context_new)                     \
    X(pa_context_unref)                   \
    X(pa_mainloop_dispatch)               \
    X(pa_mainloop_free)                   \
    X(pa_mainloop_get_api)                \
    X(pa_mainloop_iterate)                \
    X(pa_mainloop_new)                    \
    X(pa_mainloop_poll)                   \
    X(pa_mainloop_prepare)                \
    X(pa_operation_get_state)             \
    X(pa_operation_unref)                 \
    X(pa_stream_connect_record)           \
    X(pa_stream_disconnect)               \
    X(pa_stream_drop)                     \
    X(pa_stream_get_state)                \
    X(pa_stream_new)                      \
    X(pa_stream_peek)                     \
    X(pa_stream_readable_size)            \
    X(pa_stream_unref)                    \
    X(pa_strerror)                        \
    X(pa_usec_to_bytes)

namespace zt::platform::pulse {

// Every slot starts null, which is also what a slot that was never looked up reads as after a
// failed load.
struct PulseFunctions {
// Each slot has the exact pointer type of the declared function, taken before the redirecting
// macros exist; written after them, ::name would expand into the table itself.
#define ZT_PULSE_SLOT(name) decltype(&::name) fn_##name = nullptr;
    ZT_PULSE_FUNCTIONS(ZT_PULSE_SLOT)
#undef ZT_PULSE_SLOT
};

// Filled by load_pulse().
extern PulseFunctions pulse_functions;

// Opens libpulse once; later calls return the first outcome. Thread-safe.
Result<> load_pulse();

}  // namespace zt::platform::pulse

// From here on each name is a pointer that stays null until load_pulse fills it, so callers must
// first see load_pulse return success; a failed load leaves some or all slots null.
#define pa_channel_map_valid (::zt::platform::pulse::pulse_functions.fn_pa_channel_map_valid)
#define pa_context_connect (::zt::platform::pulse::pulse_functions.fn_pa_context_connect)
#define pa_context_disconnect (::zt::platform::pulse::pulse_functions.fn_pa_context_disconnect)
#define pa_context_errno (::zt::platform::pulse::pulse_functions.fn_pa_context_errno)
#define pa_context_get_server_info (::zt::platform::pulse::pulse_functions.fn_pa_context_get_server_info)
#define pa_context_get_sink_info_by_name (::zt::platform::pulse::pulse_functions.fn_pa_context_get_sink_info_by_name)
// Wrapped only for length; it names the same slot as its function.
#define pa_context_get_source_info_by_name \
    (::zt::platform::pulse::pulse_functions.fn_pa_context_get_source_info_by_name)
#define pa_context_get_state (::zt::platform::pulse::pulse_functions.fn_pa_context_get_state)
#define pa_context_new (::zt::platform::pulse::pulse_functions.fn_pa_context_new)
#define pa_context_unref (::zt::platform::pulse::pulse_functions.fn_pa_context_unref)
#define pa_mainloop_dispatch (::zt::platform::pulse::pulse_functions.fn_pa_mainloop_dispatch)
#define pa_mainloop_free (::zt::platform::pulse::pulse_functions.fn_pa_mainloop_free)
#define pa_mainloop_get_api (::zt::platform::pulse::pulse_functions.fn_pa_mainloop_get_api)
#define pa_mainloop_iterate (::zt::platform::pulse::pulse_functions.fn_pa_mainloop_iterate)
#define pa_mainloop_new (::zt::platform::pulse::pulse_functions.fn_pa_mainloop_new)
#define pa_mainloop_poll (::zt::platform::pulse::pulse_functions.fn_pa_mainloop_poll)
#define pa_mainloop_prepare (::zt::platform::pulse::pulse_functions.fn_pa_mainloop_prepare)
#define pa_operation_get_state (::zt::platform::pulse::pulse_functions.fn_pa_operation_get_state)
#define pa_operation_unref (::zt::platform::pulse::pulse_functions.fn_pa_operation_unref)
#define pa_stream_connect_record (::zt::platform::pulse::pulse_functions.fn_pa_stream_connect_record)
#define pa_stream_disconnect (::zt::platform::pulse::pulse_functions.fn_pa_stream_disconnect)
#define pa_stream_drop (::zt::platform::pulse::pulse_functions.fn_pa_stream_drop)
#define pa_stream_get_state (::zt::platform::pulse::pulse_functions.fn_pa_stream_get_state)
#define pa_stream_new (::zt::platform::pulse::pulse_functions.fn_pa_stream_new)
#define pa_stream_peek (::zt::platform::pulse::pulse_functions.fn_pa_stream_peek)
#define pa_stream_readable_size (::zt::platform::pulse::pulse_functions.fn_pa_stream_readable_size)
#define pa_stream_unref (::zt::platform::pulse::pulse_functions.fn_pa_stream_unref)
// pa_strerror also goes through the table, so even a PulseAudio error message needs the library
// loaded.
#define pa_strerror (::zt::platform::pulse::pulse_functions.fn_pa_strerror)
#define pa_usec_to_bytes (::zt::platform::pulse::pulse_functions.fn_pa_usec_to_bytes)
