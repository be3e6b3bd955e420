# cmake -DWEB_DIR=... -DNPM=... [-DSHARE_SERVICE_NAME=...] -P build_page.cmake
# Installs the page's packages from the lock file when they are missing or
# older than it, then type-checks and builds the page into WEB_DIR/dist.
set(marker ${WEB_DIR}/node_modules/.package-lock.json)
if(NOT EXISTS ${marker} OR ${WEB_DIR}/package-lock.json IS_NEWER_THAN ${marker})
  execute_process(COMMAND ${NPM} ci --no-audit --no-fund --loglevel=error
                  WORKING_DIRECTORY ${WEB_DIR} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "npm ci failed in ${WEB_DIR}")
  endif()
endif()
# Settings of the build that the page reads.
if(DEFINED SHARE_SERVICE_NAME)
  set(ENV{VITE_SHARE_SERVICE_NAME} "${SHARE_SERVICE_NAME}")
endif()
execute_process(COMMAND ${NPM} run --silent build WORKING_DIRECTORY ${WEB_DIR} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the page build failed (type check or vite build)")
endif()
