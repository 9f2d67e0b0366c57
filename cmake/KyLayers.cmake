# The engine's architecture, written down once. Each folder of engine/ is one
# library. A layer is one folder, or a group of folders that use each other,
# written as one layer (KY_LAYER_GROUP_<name> lists its folders);
# KY_LAYER_<layer> lists the layers (or single folders of a group) that it
# may include and link. The folders of a group may also use each other.
# engine/CMakeLists.txt builds and links the libraries from this table, and
# two checks run by the tests hold the code to it: cmake/KyLayerCheck.cmake
# fails on any include of another engine folder that the table does not
# allow, cmake/KyLinkCheck.cmake on any symbol a library takes from a folder
# that the table does not allow (and on any dynamic initialiser in an engine
# library). A lower layer reaches a higher one only through a hook table that
# the higher one fills.
#
# From the bottom up:
#   base      process settings and the engine's flags, numbers, locks,
#             clocks, run-time binding, LZ and embedded data; uses only the
#             platform
#   core      a group: memory (heap, tracked memory, ring buffers), text and
#             log (with the fatal exit), the services everything else uses.
#             They use each other: the heap logs, the text functions log and
#             allocate, and the log formats through the print engine. The
#             fatal exit ends the engine through FatalExitHooks.
#   handle    handles, loader threads, main-thread calls
#   file      streams, plain files, File handles, archives
#   windowing a group: window (the main window, its mode and placement, and
#             displays) and input (devices and typed text). The window's end
#             ends typed text and its wheel reads the mouse's; input reads
#             the window. The window reaches its procedure, the pump and the
#             graphics core's logical screen through WindowHooks.
#   net       sockets
#   image     image records and decoders; soft: the software renderer. Both
#             use the platform's plain types only, never the window.
#   graphics, font, sound
#             the subsystems; graphics presents into the window, sound holds
#             the filter kit of its converter's graphs
#   filter    the graph filters over the graphics core, with their software
#             passes and the dispatch to a hardware back end's passes
#   d3d11     the Direct3D 11 device under graphics: its state cache,
#             shaders, constants, textures and vertex batch
#   d3d11draw the Direct3D 11 back end's operations over that device:
#             drawing, targets, masks, presentation and filter passes, and
#             the table of back-end operations it fills for graphics
#   d3d9, d3d9draw
#             the same two layers for Direct3D 9, beside d3d11
#   movie     movies: handles, the Theora decoder and the DirectShow player,
#             drawn into graphs and heard through sound
#   model     3D models: their records and life cycle over the graphics
#             core, and their two back ends over the Direct3D layers
#   system    the life cycle, pump and window procedure: it starts, serves
#             and ends every subsystem and fills the hook tables, so it sits
#             on top
set(KY_LAYER_GROUP_core memory text log)
set(KY_LAYER_GROUP_windowing window input)
set(KY_LAYER_GROUPS core windowing)
set(KY_ENGINE_LAYERS base core handle file windowing net image soft graphics filter d3d11 d3d11draw d3d9 d3d9draw font sound movie model system)

set(KY_LAYER_base)
set(KY_LAYER_core      base)
set(KY_LAYER_handle    base core)
set(KY_LAYER_file      base core handle)
set(KY_LAYER_windowing base core handle file)
set(KY_LAYER_net       base core handle window)
set(KY_LAYER_image     base core file)
set(KY_LAYER_soft      base memory image)
set(KY_LAYER_graphics  base core handle file window image soft)
set(KY_LAYER_filter    base core handle file window image soft graphics)
set(KY_LAYER_d3d11     base core handle file window input image soft graphics filter)
set(KY_LAYER_d3d11draw base core handle file window input image soft graphics filter d3d11)
set(KY_LAYER_d3d9      base core handle file window input image soft graphics filter)
set(KY_LAYER_d3d9draw  base core handle file window input image soft graphics filter d3d9)
set(KY_LAYER_font      base core handle file window image soft graphics)
set(KY_LAYER_sound     base core handle file window)
set(KY_LAYER_movie     base core handle file window image graphics sound)
set(KY_LAYER_model     base core handle file window image soft graphics filter d3d11 d3d11draw d3d9 d3d9draw)
set(KY_LAYER_system    base core handle file windowing net image soft graphics filter d3d11 d3d11draw d3d9 d3d9draw font sound movie model)

# Platform headers: folders named here may include only these; the others may
# include any header of the platform layer.
set(KY_PLATFORM_HEADERS_image win/types.h win/gdi_dib.h)
set(KY_PLATFORM_HEADERS_soft  win/types.h)

# ky_layer_folders(<out> <name>...): the folders that layer and folder names
# stand for.
function(ky_layer_folders out)
  set(folders)
  foreach(name IN LISTS ARGN)
    if(DEFINED KY_LAYER_GROUP_${name})
      list(APPEND folders ${KY_LAYER_GROUP_${name}})
    else()
      list(APPEND folders ${name})
    endif()
  endforeach()
  set(${out} ${folders} PARENT_SCOPE)
endfunction()

# ky_layer_allowed(<out> <folder>): the other folders that <folder> may
# include and link: those of its layer's line and the rest of its group.
function(ky_layer_allowed out folder)
  set(layer ${folder})
  foreach(group IN LISTS KY_LAYER_GROUPS)
    if(folder IN_LIST KY_LAYER_GROUP_${group})
      set(layer ${group})
    endif()
  endforeach()
  ky_layer_folders(allowed ${KY_LAYER_${layer}} ${layer})
  list(REMOVE_DUPLICATES allowed)
  list(REMOVE_ITEM allowed ${folder})
  set(${out} ${allowed} PARENT_SCOPE)
endfunction()

# Every engine folder, from the bottom up.
ky_layer_folders(KY_ENGINE_FOLDERS ${KY_ENGINE_LAYERS})
