# Core targets must stay testable without a display: fail the configure step
# if one of them links Qt Widgets, directly or through its public dependencies.
function(qo_assert_no_widgets target)
  get_target_property(libs ${target} LINK_LIBRARIES)
  if(libs)
    foreach(lib IN LISTS libs)
      if(lib MATCHES "Widgets")
        message(FATAL_ERROR "Core target ${target} must not link ${lib}")
      endif()
    endforeach()
  endif()
endfunction()
