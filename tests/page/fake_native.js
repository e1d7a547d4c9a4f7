// The native side of the settings window as the page sees it, run in the page before the
// page's own script. It records every call of __NATIVE__ in order and answers like the shell:
// a small settings store that sends "settings-changed" after each change (before the reply),
// sound packs, the slap count and scripted pickers. Tests steer it through window.__native.
(() => {
  const config = window.__fakeNativeConfig || {};
  const clone = (value) => (value === undefined ? undefined : JSON.parse(JSON.stringify(value)));

  // Replies and events arrive as separate tasks, as they do over the real web channel. A
  // MessageChannel is used because the tests may replace the page's timers with a fake clock.
  const taskQueue = [];
  const channel = new MessageChannel();
  channel.port1.onmessage = () => {
    const task = taskQueue.shift();
    task();
  };
  function later(task) {
    native.pending += 1;
    taskQueue.push(() => {
      native.pending -= 1;
      task();
    });
    channel.port2.postMessage(null);
  }

  const listeners = new Map();
  const native = {
    calls: [],
    pending: 0,
    settings: clone(config.settings),
    capabilities: { accelerometerAvailable: config.accelerometerAvailable !== false },
    slapCount: config.slapCount ?? 0,
    packs: clone(config.packs) || {},
    selected: null,
    // command name -> error text; the command rejects with it until the entry is removed.
    failures: Object.assign({}, config.failures),
    // command name -> list of release functions of replies held back.
    held: {},
    holdNames: new Set(config.hold || []),
    // results of the next pickers, in order: a value, or { reject: text }.
    pickerResults: clone(config.pickerResults) || [],
    emitOnChange: config.emitOnChange !== false,

    emit(name, payload) {
      const handlers = listeners.get(name) || [];
      for (const handler of handlers) {
        later(() => handler({ event: name, payload: clone(payload) }));
      }
    },
    release(name) {
      const waiting = native.held[name] || [];
      delete native.held[name];
      native.holdNames.delete(name);
      waiting.forEach((go) => go());
    },
  };

  function changed() {
    if (native.emitOnChange) {
      native.emit('settings-changed', native.settings);
    }
  }

  function clamp(value, low, high) {
    return Math.min(high, Math.max(low, value));
  }

  function requireNumber(args, key) {
    if (typeof args[key] !== 'number') {
      throw new Error(`invalid args \`${key}\``);
    }
    return args[key];
  }

  function packOf(mode) {
    if (!native.packs[mode]) {
      native.packs[mode] = [];
    }
    return native.packs[mode];
  }

  const commands = {
    get_settings: () => clone(native.settings),
    get_detector_capabilities: () => clone(native.capabilities),
    get_slap_count: () => native.slapCount,
    reset_slap_count: () => {
      native.slapCount = 0;
      native.emit('slap-count-changed', 0);
      return null;
    },
    toggle_enabled: () => {
      native.settings.enabled = !native.settings.enabled;
      changed();
      return native.settings.enabled;
    },
    set_sensitivity: (args) => {
      native.settings.sensitivity = Math.fround(clamp(requireNumber(args, 'value'), 0.01, 0.5));
      changed();
      return null;
    },
    set_volume: (args) => {
      native.settings.volume = Math.fround(clamp(requireNumber(args, 'value'), 0, 1));
      changed();
      return null;
    },
    set_cooldown: (args) => {
      const value = requireNumber(args, 'value');
      if (!Number.isInteger(value) || value < 0) {
        throw new Error('invalid args `value`');
      }
      native.settings.cooldownMs = clamp(value, 100, 2000);
      changed();
      return null;
    },
    set_detection_mode: (args) => {
      if (args.mode !== 'accelerometer' && args.mode !== 'microphone') {
        throw new Error('Invalid detection mode: ' + args.mode);
      }
      native.settings.detectionMode = args.mode;
      changed();
      return null;
    },
    set_sound_mode: (args) => {
      const path = args.customPath ?? null;
      native.settings.soundMode = args.mode === 'custom' ? { custom: path ?? '' } : args.mode;
      native.settings.customSoundPath = args.mode === 'custom' ? path : null;
      native.selected = null;
      changed();
      return null;
    },
    save_settings: (args) => {
      native.settings = clone(args.newSettings);
      native.settings.sensitivity = Math.fround(native.settings.sensitivity);
      native.settings.volume = Math.fround(native.settings.volume);
      native.selected = null;
      changed();
      return null;
    },
    // A test may store something other than a list under a mode, to see the page cope.
    get_pack_sounds: (args) =>
      Object.prototype.hasOwnProperty.call(native.packs, args.mode) ? clone(native.packs[args.mode]) : [],
    add_sounds_to_pack: (args) => {
      const added = args.filePaths.map((path) => path.split('/').pop());
      added.forEach((name, i) => packOf(args.mode).push({ name, isBundled: false, path: args.filePaths[i] }));
      return added;
    },
    remove_user_sound: (args) => {
      const pack = packOf(args.mode);
      const index = pack.findIndex((sound) => sound.name === args.fileName && !sound.isBundled);
      if (index < 0) {
        throw new Error('Sound not found: ' + args.fileName);
      }
      pack.splice(index, 1);
      return null;
    },
    select_sound: (args) => {
      native.selected = args.name ?? null;
      return null;
    },
    test_sound: () => null,
  };

  function invoke(name, args) {
    native.calls.push({ via: 'core.invoke', name, args: clone(args), argc: arguments.length });
    return new Promise((resolve, reject) => {
      const answer = () => {
        if (Object.prototype.hasOwnProperty.call(native.failures, name)) {
          later(() => reject(native.failures[name]));
          return;
        }
        const body = commands[name];
        if (!body) {
          later(() => reject(`Command ${name} not found`));
          return;
        }
        let result;
        try {
          result = body(args || {});
        } catch (error) {
          later(() => reject(error.message));
          return;
        }
        later(() => resolve(result === undefined ? null : result));
      };
      if (native.holdNames.has(name)) {
        (native.held[name] = native.held[name] || []).push(answer);
      } else {
        answer();
      }
    });
  }

  function open(options) {
    native.calls.push({ via: 'dialog.open', args: clone(options), argc: arguments.length });
    return new Promise((resolve, reject) => {
      const next = native.pickerResults.length > 0 ? native.pickerResults.shift() : null;
      if (next !== null && typeof next === 'object' && !Array.isArray(next) && 'reject' in next) {
        later(() => reject(next.reject));
      } else {
        later(() => resolve(next));
      }
    });
  }

  function listen(name, handler) {
    native.calls.push({ via: 'event.listen', name, argc: arguments.length });
    if (!listeners.has(name)) {
      listeners.set(name, []);
    }
    listeners.get(name).push(handler);
    return Promise.resolve(() => {});
  }

  const api = { core: { invoke } };
  if (config.withEvent !== false) {
    api.event = { listen };
  }
  if (config.withDialog !== false) {
    api.dialog = { open };
  }
  api.shell = { open: () => Promise.resolve(null) };

  window.__native = native;
  window.__NATIVE__ = api;
})();
