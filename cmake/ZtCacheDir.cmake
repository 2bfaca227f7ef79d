# Where scripts/install-deps.sh unpacks third-party sources (the same rule as its
# ${ZT_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/zorvik-tavolin}).
if(NOT "$ENV{ZT_CACHE_DIR}" STREQUAL "")
  set(ZT_CACHE_DIR "$ENV{ZT_CACHE_DIR}")
elseif(NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
  set(ZT_CACHE_DIR "$ENV{XDG_CACHE_HOME}/zorvik-tavolin")
else()
  set(ZT_CACHE_DIR "$ENV{HOME}/.cache/zorvik-tavolin")
endif()
