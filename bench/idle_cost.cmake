# Idle cost: Quorvix's CPU time over 20 s on a desktop of its own, shown and
# hidden to the tray (build/bin/idle_cost.sh).
set(QUORVIX_SOURCE_DIR ${CMAKE_SOURCE_DIR})
configure_file(${CMAKE_CURRENT_LIST_DIR}/idle_cost.sh ${CMAKE_BINARY_DIR}/bin/idle_cost.sh @ONLY)
