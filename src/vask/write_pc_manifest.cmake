# Writes the manifest of the game layer's own mod package "vask.pc": one
# target per edition image, the fifteen features of the game layer (all off
# by default), each naming its trusted plugin, and the options the engine
# settings, the display features, high-definition audio, the decorators,
# the icon packs and local co-op read.
#
#   cmake -DOUTPUT=<manifest.toml> -DVERSION=<text> -DBASE_ROM=<image>
#         -DEXPANDED_ROM=<image> -DCONTROL_KEYS=<keys.toml>
#         -DCONTROL_PADS=<pads.toml> -P write_pc_manifest.cmake
#
# (the last two as vask_control_names writes them).
cmake_minimum_required(VERSION 3.20)

set(_text "format_version = 1
id = \"vask.pc\"
version = \"${VERSION}\"
name = \"PC features\"
description = \"Larger memory and sprite limits and the other features of the PC edition\"
")

include("${CMAKE_CURRENT_LIST_DIR}/manifest_targets.cmake")
vask_manifest_targets(_targets "${BASE_ROM}" "${EXPANDED_ROM}")
string(APPEND _text "${_targets}")

# id|name|group
set(_features
    "large-memory|Large memory|Engine"
    "actor-limits|More actors|Engine"
    "sprite-limits|More sprites|Engine"
    "cpu-boost|Faster CPU|Engine"
    "stereo|Stereo sound|Sound"
    "widescreen|Widescreen|Display"
    "hd-audio|High-definition audio|Sound"
    "hd-icons|High-definition icons|Display"
    "smooth-motion|Smooth motion|Display"
    "transparency|Transparency|Display"
    "combat-info|Combat information|Display"
    "rumble|Rumble|Controls"
    "color-vision|Colour-vision filter|Display"
    "minimap|Minimap|Display"
    "local-coop|Local co-op|Play")
foreach(entry IN LISTS _features)
  string(REPLACE "|" ";" _fields "${entry}")
  list(GET _fields 0 _id)
  list(GET _fields 1 _name)
  list(GET _fields 2 _group)
  string(APPEND _text "
[[feature]]
id = \"${_id}\"
name = \"${_name}\"
group = \"${_group}\"
default_enabled = false
[[plugin]]
id = \"vask.pc.${_id}\"
feature = \"${_id}\"
")
endforeach()

string(APPEND _text "
[[option]]
feature = \"large-memory\"
id = \"heap-mb\"
label = \"Game heap (MiB)\"
type = \"integer\"
default = 8
min = 1
max = 192
step = 1

[[option]]
feature = \"actor-limits\"
id = \"main-actors\"
label = \"Actors\"
type = \"integer\"
default = 512
min = 256
max = 4096
step = 1

[[option]]
feature = \"actor-limits\"
id = \"overlay-actors\"
label = \"Overlay actors\"
type = \"integer\"
default = 80
min = 40
max = 1024
step = 1

[[option]]
feature = \"sprite-limits\"
id = \"max-sprites\"
label = \"Sprite pieces\"
type = \"integer\"
default = 512
min = 128
max = 3928
step = 1

[[option]]
feature = \"cpu-boost\"
id = \"speed\"
label = \"CPU speed\"
type = \"choice\"
default = \"2\"
[[option.choice]]
value = \"2\"
label = \"Double\"
[[option.choice]]
value = \"4\"
label = \"Four times\"
[[option.choice]]
value = \"8\"
label = \"Eight times\"

[[option]]
feature = \"widescreen\"
id = \"width\"
label = \"View width (pixels)\"
type = \"integer\"
default = 284
min = 240
max = 400
step = 1

[[option]]
feature = \"widescreen\"
id = \"hud-edges\"
label = \"HUD at the screen edges\"
type = \"boolean\"
default = false

[[option]]
feature = \"smooth-motion\"
id = \"particles\"
label = \"Smooth particles\"
type = \"boolean\"
default = true

[[option]]
feature = \"smooth-motion\"
id = \"parallax\"
label = \"Smooth parallax layer\"
type = \"boolean\"
default = true

[[option]]
feature = \"transparency\"
id = \"strength\"
label = \"Transparency strength (%)\"
type = \"integer\"
default = 37
min = 0
max = 100
step = 1

[[option]]
feature = \"combat-info\"
id = \"health-bars\"
label = \"Health bars\"
type = \"boolean\"
default = true

[[option]]
feature = \"combat-info\"
id = \"damage-numbers\"
label = \"Damage numbers\"
type = \"boolean\"
default = true

[[option]]
feature = \"combat-info\"
id = \"always\"
label = \"Bars at full health\"
type = \"boolean\"
default = false

[[option]]
feature = \"rumble\"
id = \"hits\"
label = \"On hits\"
type = \"boolean\"
default = true

[[option]]
feature = \"rumble\"
id = \"level-up\"
label = \"On level-up\"
type = \"boolean\"
default = true

[[option]]
feature = \"rumble\"
id = \"strength\"
label = \"Strength\"
type = \"integer\"
default = 2
min = 1
max = 3
step = 1

[[option]]
feature = \"color-vision\"
id = \"type\"
label = \"Type\"
type = \"choice\"
default = \"deutan\"
[[option.choice]]
value = \"protan\"
label = \"Protanopia\"
[[option.choice]]
value = \"deutan\"
label = \"Deuteranopia\"
[[option.choice]]
value = \"tritan\"
label = \"Tritanopia\"

[[option]]
feature = \"minimap\"
id = \"enemies\"
label = \"Enemies\"
type = \"boolean\"
default = true

[[option]]
feature = \"hd-icons\"
id = \"resolution\"
label = \"Internal resolution\"
type = \"integer\"
default = 4
min = 2
max = 8
step = 1

[[option]]
feature = \"hd-audio\"
id = \"interpolation\"
label = \"Interpolation\"
type = \"choice\"
default = \"cubic\"
[[option.choice]]
value = \"guest\"
label = \"As the console\"
[[option.choice]]
value = \"linear\"
label = \"Linear\"
[[option.choice]]
value = \"cubic\"
label = \"Cubic\"

[[option]]
feature = \"hd-audio\"
id = \"sample-packs\"
label = \"Sample packs\"
type = \"boolean\"
default = true
")

# Local co-op: player 2's save, and player 2's keyboard keys and controller
# inputs: every key and input the controls model names (the choices in
# CONTROL_KEYS and CONTROL_PADS), the classic binding by default.
string(APPEND _text "
[[option]]
feature = \"local-coop\"
id = \"player2-save\"
label = \"Player 2's save\"
type = \"choice\"
default = \"own\"
[[option.choice]]
value = \"own\"
label = \"Player 2's own save\"
[[option.choice]]
value = \"copy\"
label = \"A copy of player 1's save\"
")
foreach(kind IN ITEMS key pad)
  string(TOUPPER "CONTROL_${kind}S" _file)
  set(_choices_${kind} "")
  if(${_file} AND EXISTS "${${_file}}")
    file(READ "${${_file}}" _choices_${kind})
  endif()
  if(_choices_${kind} STREQUAL "")
    message(FATAL_ERROR "write_pc_manifest: no ${kind} names in '${${_file}}'")
  endif()
endforeach()

# button|label|key|controller button
set(_p2_buttons
    "a|A|J|a" "b|B|K|b" "select|Select|G|back" "start|Start|Space|start"
    "right|Right|D|dpright" "left|Left|A|dpleft" "up|Up|W|dpup" "down|Down|S|dpdown"
    "r|R|I|rightshoulder" "l|L|U|leftshoulder")
foreach(kind IN ITEMS key pad)
  foreach(entry IN LISTS _p2_buttons)
    string(REPLACE "|" ";" _fields "${entry}")
    list(GET _fields 0 _button)
    list(GET _fields 1 _label)
    if(kind STREQUAL "key")
      list(GET _fields 2 _value)
      set(_what "key")
    else()
      list(GET _fields 3 _value)
      set(_what "controller button")
    endif()
    string(APPEND _text "
[[option]]
feature = \"local-coop\"
id = \"p2-${kind}-${_button}\"
label = \"Player 2 ${_label} ${_what}\"
type = \"choice\"
default = \"${_value}\"
${_choices_${kind}}")
  endforeach()
endforeach()

# Only a changed manifest is written, so that its time stamp says when it
# last changed.
set(_old "")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" _old)
endif()
if(NOT _old STREQUAL _text)
  file(WRITE "${OUTPUT}" "${_text}")
endif()
