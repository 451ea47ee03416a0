# cmake -DFILE=<path> -P RequireFile.cmake: fails with a clear message when FILE is missing.
if(NOT EXISTS "${FILE}")
  message(FATAL_ERROR "${FILE} is missing: build the web UI first (cd webui && npm run build)")
endif()
