/*
 * Turns the GTK and GDK calls that this program makes into calls through a table of function
 * pointers, so those libraries are opened at run time. One list of names drives three things: the
 * slot in GtkFunctions, the lookup in load_gtk, and a macro below that rewrites each bare name
 * into its slot. Calling code is written as plain GTK, but every slot starts as nullptr, so the
 * calls are valid only after load_gtk has returned success.
 */
#pragma once
// GTK and GDK, opened by the GTK thread as it starts (see shared_library.h). Include
// this instead of <gtk/gtk.h>, after any other GTK header: the names below then call
// through the table. GLib, GIO and gdk-pixbuf stay linked (Pango needs them anyway).
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include "common/error.h"

// Adding a GTK call needs an entry here and a matching #define below. The _get_type entries are
// needed because GTK's cast and check macros, such as GTK_FILE_CHOOSER and GDK_IS_X11_DISPLAY,
// call those functions.
#define ZT_GTK_FUNCTIONS(X)                           \
    X(gdk_display_get_default)                        \
    X(gdk_x11_display_get_type)                       \
    X(gdk_x11_display_get_xdisplay)                   \
    X(gtk_clipboard_get)                              \
    X(gtk_clipboard_set_image)                        \
    X(gtk_clipboard_set_text)                         \
    X(gtk_file_chooser_add_filter)                    \
    X(gtk_file_chooser_get_filename)                  \
    X(gtk_file_chooser_get_type)                      \
    X(gtk_file_chooser_native_new)                    \
    X(gtk_file_chooser_set_current_folder)            \
    X(gtk_file_chooser_set_current_name)              \
    X(gtk_file_chooser_set_do_overwrite_confirmation) \
    X(gtk_file_filter_add_pattern)                    \
    X(gtk_file_filter_new)                            \
    X(gtk_file_filter_set_name)                       \
    X(gtk_init_check)                                 \
    X(gtk_main)                                       \
    X(gtk_main_quit)                                  \
    X(gtk_menu_get_type)                              \
    X(gtk_menu_item_new_with_label)                   \
    X(gtk_menu_new)                                   \
    X(gtk_menu_popup_at_pointer)                      \
    X(gtk_menu_shell_append)                          \
    X(gtk_menu_shell_get_type)                        \
    X(gtk_native_dialog_destroy)                      \
    X(gtk_native_dialog_get_type)                     \
    X(gtk_native_dialog_show)                         \
    X(gtk_status_icon_new_from_pixbuf)                \
    X(gtk_status_icon_set_from_pixbuf)                \
    X(gtk_status_icon_set_name)                       \
    X(gtk_status_icon_set_title)                      \
    X(gtk_status_icon_set_tooltip_text)               \
    X(gtk_status_icon_set_visible)                    \
    X(gtk_widget_destroy)                             \
    X(gtk_widget_set_sensitive)                       \
    X(gtk_widget_show_all)

namespace zt::platform::gtk {

// GtkStatusIcon is deprecated, and still the tray's XEmbed fallback.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS
struct GtkFunctions {
// decltype of the real declaration gives each slot the exact GTK signature; ::name still means the
// GTK function here because the renaming #defines come later in this header.
#define ZT_GTK_SLOT(name) decltype(&::name) fn_##name = nullptr;
    ZT_GTK_FUNCTIONS(ZT_GTK_SLOT)
#undef ZT_GTK_SLOT
};
// Warnings come back on after the struct, so only the deprecated status icon names in the slots
// are exempt.
G_GNUC_END_IGNORE_DEPRECATIONS

// Filled by load_gtk().
extern GtkFunctions gtk_functions;

// Opens GTK once; later calls return the first outcome. Called by the GTK thread
// before anything else of GTK.
Result<> load_gtk();

}  // namespace zt::platform::gtk

// From here on each name expands to its table slot. A GTK header read after this point would have
// its own declarations rewritten, which is why this header must come after the other GTK headers.
#define gdk_display_get_default (::zt::platform::gtk::gtk_functions.fn_gdk_display_get_default)
// GDK_IS_X11_DISPLAY expands to a call of this name, so that check also goes through the table.
#define gdk_x11_display_get_type (::zt::platform::gtk::gtk_functions.fn_gdk_x11_display_get_type)
#define gdk_x11_display_get_xdisplay (::zt::platform::gtk::gtk_functions.fn_gdk_x11_display_get_xdisplay)
#define gtk_clipboard_get (::zt::platform::gtk::gtk_functions.fn_gtk_clipboard_get)
#define gtk_clipboard_set_image (::zt::platform::gtk::gtk_functions.fn_gtk_clipboard_set_image)
#define gtk_clipboard_set_text (::zt::platform::gtk::gtk_functions.fn_gtk_clipboard_set_text)
#define gtk_file_chooser_add_filter (::zt::platform::gtk::gtk_functions.fn_gtk_file_chooser_add_filter)
#define gtk_file_chooser_get_filename (::zt::platform::gtk::gtk_functions.fn_gtk_file_chooser_get_filename)
// GTK_FILE_CHOOSER expands to a call of this name, so casts to a chooser go through the table too.
#define gtk_file_chooser_get_type (::zt::platform::gtk::gtk_functions.fn_gtk_file_chooser_get_type)
#define gtk_file_chooser_native_new (::zt::platform::gtk::gtk_functions.fn_gtk_file_chooser_native_new)
#define gtk_file_chooser_set_current_folder (::zt::platform::gtk::gtk_functions.fn_gtk_file_chooser_set_current_folder)
#define gtk_file_chooser_set_current_name (::zt::platform::gtk::gtk_functions.fn_gtk_file_chooser_set_current_name)
// Split over two lines only for length; it expands like the others.
#define gtk_file_chooser_set_do_overwrite_confirmation \
    (::zt::platform::gtk::gtk_functions.fn_gtk_file_chooser_set_do_overwrite_confirmation)
#define gtk_file_filter_add_pattern (::zt::platform::gtk::gtk_functions.fn_gtk_file_filter_add_pattern)
#define gtk_file_filter_new (::zt::platform::gtk::gtk_functions.fn_gtk_file_filter_new)
#define gtk_file_filter_set_name (::zt::platform::gtk::gtk_functions.fn_gtk_file_filter_set_name)
// GTK initialisation goes through the table as well, so load_gtk has to succeed before GTK can be
// initialised.
#define gtk_init_check (::zt::platform::gtk::gtk_functions.fn_gtk_init_check)
#define gtk_main (::zt::platform::gtk::gtk_functions.fn_gtk_main)
#define gtk_main_quit (::zt::platform::gtk::gtk_functions.fn_gtk_main_quit)
#define gtk_menu_get_type (::zt::platform::gtk::gtk_functions.fn_gtk_menu_get_type)
#define gtk_menu_item_new_with_label (::zt::platform::gtk::gtk_functions.fn_gtk_menu_item_new_with_label)
#define gtk_menu_new (::zt::platform::gtk::gtk_functions.fn_gtk_menu_new)
#define gtk_menu_popup_at_pointer (::zt::platform::gtk::gtk_functions.fn_gtk_menu_popup_at_pointer)
#define gtk_menu_shell_append (::zt::platform::gtk::gtk_functions.fn_gtk_menu_shell_append)
#define gtk_menu_shell_get_type (::zt::platform::gtk::gtk_functions.fn_gtk_menu_shell_get_type)
#define gtk_native_dialog_destroy (::zt::platform::gtk::gtk_functions.fn_gtk_native_dialog_destroy)
#define gtk_native_dialog_get_type (::zt::platform::gtk::gtk_functions.fn_gtk_native_dialog_get_type)
#define gtk_native_dialog_show (::zt::platform::gtk::gtk_functions.fn_gtk_native_dialog_show)
#define gtk_status_icon_new_from_pixbuf (::zt::platform::gtk::gtk_functions.fn_gtk_status_icon_new_from_pixbuf)
#define gtk_status_icon_set_from_pixbuf (::zt::platform::gtk::gtk_functions.fn_gtk_status_icon_set_from_pixbuf)
#define gtk_status_icon_set_name (::zt::platform::gtk::gtk_functions.fn_gtk_status_icon_set_name)
#define gtk_status_icon_set_title (::zt::platform::gtk::gtk_functions.fn_gtk_status_icon_set_title)
#define gtk_status_icon_set_tooltip_text (::zt::platform::gtk::gtk_functions.fn_gtk_status_icon_set_tooltip_text)
#define gtk_status_icon_set_visible (::zt::platform::gtk::gtk_functions.fn_gtk_status_icon_set_visible)
#define gtk_widget_destroy (::zt::platform::gtk::gtk_functions.fn_gtk_widget_destroy)
#define gtk_widget_set_sensitive (::zt::platform::gtk::gtk_functions.fn_gtk_widget_set_sensitive)
#define gtk_widget_show_all (::zt::platform::gtk::gtk_functions.fn_gtk_widget_show_all)

// GTK declares this cast as an inline function bound to the linked type function.
#define GTK_NATIVE_DIALOG(object) G_TYPE_CHECK_INSTANCE_CAST((object), gtk_native_dialog_get_type(), GtkNativeDialog)
