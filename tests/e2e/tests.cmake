# The real program end to end: each scenario file starts its own Xvfb, private session bus with a
# test tray host, private PulseAudio and build/main/thudwick, and drives them with node's test
# runner. Needs the program, so only with THUDWICK_APP.
if(THUDWICK_APP AND TARGET thudwick)
  find_program(THUDWICK_NODE node REQUIRED)
  find_program(THUDWICK_NPM npm REQUIRED)
  set(e2e_dir ${PROJECT_SOURCE_DIR}/tests/e2e)

  # A scenario is listed here once it passes against the program on main.
  set(THUDWICK_E2E_SCENARIOS first_start knock user_sound tray restarts page_contract page_assets
    slow_disk interrupted_copy working_folder sound_names)

  if(THUDWICK_E2E_SCENARIOS)
    # The harness's two packages, pinned by the lock file, fetched into tests/e2e when missing or
    # stale. npm ci writes its own copy of the lock last, so a broken install is fetched again.
    add_test(NAME e2e_node_modules
      COMMAND sh -c "[ -f node_modules/.package-lock.json ] && [ ! package-lock.json -nt node_modules/.package-lock.json ] || '${THUDWICK_NPM}' ci --no-audit --no-fund"
      WORKING_DIRECTORY ${e2e_dir})
    set_tests_properties(e2e_node_modules PROPERTIES LABELS e2e FIXTURES_SETUP e2e_node_modules
      RESOURCE_LOCK thudwick_e2e TIMEOUT 600)
    foreach(scenario ${THUDWICK_E2E_SCENARIOS})
      add_test(NAME e2e_${scenario}
        COMMAND ${CMAKE_COMMAND} -E env THUDWICK_E2E_BINARY=$<TARGET_FILE:thudwick>
          ${THUDWICK_NODE} --test --test-reporter=spec scenarios/${scenario}.test.mjs
        WORKING_DIRECTORY ${e2e_dir})
      # One scenario at a time: each runs a whole desktop session and a browser engine, and
      # the sound checks listen to real time.
      set_tests_properties(e2e_${scenario} PROPERTIES LABELS e2e RESOURCE_LOCK thudwick_e2e TIMEOUT 300
        FIXTURES_REQUIRED e2e_node_modules)
    endforeach()
    # The knock scenarios once more on PipeWire (with WirePlumber and its pulse server), where
    # most desktops listen and play.
    foreach(scenario knock slow_disk)
      add_test(NAME e2e_${scenario}_pipewire
        COMMAND ${CMAKE_COMMAND} -E env THUDWICK_E2E_BINARY=$<TARGET_FILE:thudwick>
          THUDWICK_E2E_SOUND_SERVER=pipewire
          ${THUDWICK_NODE} --test --test-reporter=spec scenarios/${scenario}.test.mjs
        WORKING_DIRECTORY ${e2e_dir})
      set_tests_properties(e2e_${scenario}_pipewire PROPERTIES LABELS e2e
        RESOURCE_LOCK thudwick_e2e TIMEOUT 300 FIXTURES_REQUIRED e2e_node_modules)
    endforeach()
  endif()
endif()
