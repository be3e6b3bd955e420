# The page files compiled into the program.
#
# The page's build output is web/dist. Until the page has a build of its own,
# web/static holds a small page that is copied there as it is. The
# pellmarsh_embed step turns web/dist into a C++ table (and the page's
# content-security policy) that joins the given target.
function(pellmarsh_embed_page_files target)
  set(web_dir ${PROJECT_SOURCE_DIR}/web)
  set(dist_dir ${web_dir}/dist)
  set(stamp ${CMAKE_CURRENT_BINARY_DIR}/web-dist.stamp)
  set(generated ${CMAKE_CURRENT_BINARY_DIR}/generated/page_files.cpp)

  add_executable(pellmarsh_embed ${PROJECT_SOURCE_DIR}/cmake/embed_page_files.cpp)
  set_target_properties(pellmarsh_embed PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  target_compile_options(pellmarsh_embed PRIVATE ${PELLMARSH_WARNINGS})
  target_link_libraries(pellmarsh_embed PRIVATE PkgConfig::SODIUM)

  file(GLOB_RECURSE page_sources CONFIGURE_DEPENDS ${web_dir}/static/*)
  add_custom_command(
    OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${dist_dir}
    COMMAND ${CMAKE_COMMAND} -E copy_directory ${web_dir}/static ${dist_dir}
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS ${page_sources}
    COMMENT "Building the page into web/dist"
    VERBATIM)

  add_custom_command(
    OUTPUT ${generated}
    COMMAND pellmarsh_embed ${dist_dir} ${generated}
    DEPENDS pellmarsh_embed ${stamp}
    COMMENT "Embedding the page files"
    VERBATIM)

  target_sources(${target} PRIVATE ${generated})
  # Page bundles make long string literals.
  set_source_files_properties(${generated} PROPERTIES COMPILE_OPTIONS "-Wno-overlength-strings")
endfunction()
