# The code that runs from the start to an idle window (cmake/startup.order, written
# by tools/startup_order.sh) is laid out together in each of our libraries, so
# the pages it needs are about the only pages of them the program maps: the code
# of screens and services not yet opened stays on disk. Each function needs a
# section of its own, and the linker one that orders symbols (lld). A function
# that the list misses still links, only farther away.
set(QUORVIX_STARTUP_ORDER ${CMAKE_SOURCE_DIR}/cmake/startup.order)
if(QUORVIX_ORDER_CODE AND (QUORVIX_SANITIZE OR QUORVIX_FUZZ))
  # Instrumented code has a layout of its own; its memory is not what is measured.
  set(QUORVIX_ORDER_CODE OFF)
endif()
if(QUORVIX_ORDER_CODE)
  find_program(QUORVIX_LLD NAMES ld.lld)
  if(NOT QUORVIX_LLD)
    message(WARNING "ld.lld not found (scripts/setup installs it): the start-up code is not laid out together")
    set(QUORVIX_ORDER_CODE OFF)
  endif()
endif()

function(quorvix_order_startup_code)
  if(NOT QUORVIX_ORDER_CODE)
    return()
  endif()
  foreach(target IN LISTS ARGN)
    target_compile_options(${target} PRIVATE -ffunction-sections)
    get_target_property(type ${target} TYPE)
    if(NOT type STREQUAL "STATIC_LIBRARY")
      target_link_options(${target} PRIVATE -fuse-ld=lld
        -Wl,--symbol-ordering-file=${QUORVIX_STARTUP_ORDER} -Wl,--no-warn-symbol-ordering)
      set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${QUORVIX_STARTUP_ORDER})
    endif()
  endforeach()
endfunction()
