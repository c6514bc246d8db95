# Builds web/dist with Vite: `npm ci` first when node_modules is missing or older
# than package-lock.json. Run as `cmake -DWEB_DIR=... -DSTAMP=... -P build_client.cmake`.
set(installed ${WEB_DIR}/node_modules/.package-lock.json)
if(NOT EXISTS ${installed} OR ${WEB_DIR}/package-lock.json IS_NEWER_THAN ${installed})
  execute_process(COMMAND npm ci --no-audit --no-fund --loglevel=error
                  WORKING_DIRECTORY ${WEB_DIR} COMMAND_ERROR_IS_FATAL ANY)
endif()
execute_process(COMMAND npm run --silent build -- --logLevel warn
                WORKING_DIRECTORY ${WEB_DIR} COMMAND_ERROR_IS_FATAL ANY)
file(TOUCH ${STAMP})
