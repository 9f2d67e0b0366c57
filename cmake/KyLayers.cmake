# The engine's architecture, written down once: each folder of engine/ is one
# library, and KY_LAYER_<folder> lists the folders it may include and link.
# engine/CMakeLists.txt builds the libraries from this table and the check in
# cmake/KyLayerCheck.cmake (run by the tests) fails on any include of another
# engine folder that the table does not allow.
#
# From the bottom up:
#   base      process settings, numbers, locks, clocks, run-time binding,
#             LZ and embedded data; uses only the platform
#   memory (heap, tracked memory, ring buffers), text, log
#             the services everything else uses. They use each other: the
#             heap logs, the text functions log and allocate, and the log
#             formats through the print engine. The log also reads the stream
#             layer's current folder (its file's place) and the main window
#             (the on-screen log); nothing else below the window reaches up.
#   handle    handles, loader threads, main-thread calls
#   file      streams, plain files, File handles, archives
#   window    the main window and displays; its end also ends typed text
#   input, net
#   image     image records and decoders; soft: the software renderer. Both
#             use the platform's plain types only, never the window.
#   graphics, font, sound, model
#             the subsystems; graphics presents into the window
#   system    the life cycle, the pump and the window procedure: it starts,
#             serves and ends every subsystem, so it sits on top
set(KY_ENGINE_FOLDERS base memory text log handle file window input net image soft graphics font sound model system)

set(KY_LAYER_base)
set(KY_LAYER_memory   base log text)
set(KY_LAYER_text     base memory log)
set(KY_LAYER_log      base memory text file window)
set(KY_LAYER_handle   base memory text log)
set(KY_LAYER_file     base memory text log handle)
set(KY_LAYER_window   base memory text log handle file input)
set(KY_LAYER_input    base memory text log handle file window)
set(KY_LAYER_net      base memory text log handle window)
set(KY_LAYER_image    base memory text log file)
set(KY_LAYER_soft     base memory image)
set(KY_LAYER_graphics base memory text log handle file window image soft)
set(KY_LAYER_font     base memory text log handle file window image soft graphics)
set(KY_LAYER_sound    base memory text log handle file window image graphics)
set(KY_LAYER_model    base memory text log handle file image soft graphics)
set(KY_LAYER_system   base memory text log handle file window input net image soft graphics font sound model)

# Platform headers: folders named here may include only these; the others may
# include any header of the platform layer.
set(KY_PLATFORM_HEADERS_image win/types.h win/gdi_dib.h)
set(KY_PLATFORM_HEADERS_soft  win/types.h)
