# Windows resources for a program: its icon, version information and manifest, compiled by the
# toolchain's resource compiler (mingw's windres) into the executable.
#   tagchat_windows_resources(<target> "<description>")
include_guard(GLOBAL)
enable_language(RC)

function(tagchat_windows_resources target description)
  set(TAGCHAT_RC_NAME ${target})
  set(TAGCHAT_RC_DESCRIPTION "${description}")
  set(TAGCHAT_RC_ICON "${PROJECT_SOURCE_DIR}/packaging/icons/tagchat.ico")
  set(out "${CMAKE_CURRENT_BINARY_DIR}/${target}-resources")
  set(TAGCHAT_RC_MANIFEST "${out}/${target}.manifest")
  configure_file("${PROJECT_SOURCE_DIR}/packaging/windows/resources/program.manifest.in" "${TAGCHAT_RC_MANIFEST}" @ONLY)
  configure_file("${PROJECT_SOURCE_DIR}/packaging/windows/resources/program.rc.in" "${out}/${target}.rc" @ONLY)
  target_sources(${target} PRIVATE "${out}/${target}.rc")
  # windres reads the icon and the manifest itself; a change to either rebuilds the resources.
  set_source_files_properties("${out}/${target}.rc" PROPERTIES OBJECT_DEPENDS "${TAGCHAT_RC_ICON};${TAGCHAT_RC_MANIFEST}")
endfunction()
