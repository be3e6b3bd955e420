# The page files compiled into the program.
#
# The page (web/) is a Vite + React + TypeScript project. When a file under
# web/ changes, the build type-checks it and runs `vite build` into web/dist
# (installing web/node_modules from the lock file first when they are missing
# or older than it). The pellmarsh_embed step then turns web/dist into a C++
# table (and the page's content-security policy) that joins the given target.
function(pellmarsh_embed_page_files target)
  set(web_dir ${PROJECT_SOURCE_DIR}/web)
  set(dist_dir ${web_dir}/dist)
  set(stamp ${CMAKE_CURRENT_BINARY_DIR}/web-dist.stamp)
  set(generated ${CMAKE_CURRENT_BINARY_DIR}/generated/page_files.cpp)

  find_program(PELLMARSH_NPM npm REQUIRED)

  add_executable(pellmarsh_embed ${PROJECT_SOURCE_DIR}/cmake/embed_page_files.cpp)
  set_target_properties(pellmarsh_embed PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  target_compile_options(pellmarsh_embed PRIVATE ${PELLMARSH_WARNINGS})
  target_link_libraries(pellmarsh_embed PRIVATE PkgConfig::SODIUM PNG::PNG)

  file(GLOB_RECURSE page_sources CONFIGURE_DEPENDS ${web_dir}/src/* ${web_dir}/public/*)
  list(APPEND page_sources ${web_dir}/index.html ${web_dir}/package.json ${web_dir}/package-lock.json
       ${web_dir}/vite.config.ts ${web_dir}/tsconfig.json)
  add_custom_command(
    OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -DWEB_DIR=${web_dir} -DNPM=${PELLMARSH_NPM}
            "-DSHARE_SERVICE_NAME=${PELLMARSH_SHARE_SERVICE_NAME}" -P ${PROJECT_SOURCE_DIR}/cmake/build_page.cmake
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS ${page_sources} ${PROJECT_SOURCE_DIR}/cmake/build_page.cmake
    BYPRODUCTS ${dist_dir}/index.html
    COMMENT "Building the page into web/dist"
    VERBATIM USES_TERMINAL)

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

# The window icon (task bars, window switchers): the 32 x 32 bundle icon in
# web/icons, turned into raw RGBA by the same pellmarsh_embed step, joins the
# given target. Call after pellmarsh_embed_page_files.
function(pellmarsh_embed_window_icon target)
  set(png ${PROJECT_SOURCE_DIR}/web/icons/32x32.png)
  set(generated ${CMAKE_CURRENT_BINARY_DIR}/generated/window_icon.cpp)
  add_custom_command(
    OUTPUT ${generated}
    COMMAND pellmarsh_embed --icon ${png} ${generated}
    DEPENDS pellmarsh_embed ${png}
    COMMENT "Embedding the window icon"
    VERBATIM)
  target_sources(${target} PRIVATE ${generated})
endfunction()
