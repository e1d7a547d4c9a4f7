// A test tray host: owns org.kde.StatusNotifierWatcher on the private session bus and records
// every item that registers, so the tests can find the program's icon and drive its menu over
// com.canonical.dbusmenu without drawing anything.
import dbus from 'dbus-next';

const { Interface, method, property, signal } = dbus.interface;

class Watcher extends Interface {
  constructor() {
    super('org.kde.StatusNotifierWatcher');
    this.items = [];
    this.waiters = [];
  }

  get RegisteredStatusNotifierItems() {
    return this.items;
  }
  get IsStatusNotifierHostRegistered() {
    return true;
  }
  get ProtocolVersion() {
    return 0;
  }

  RegisterStatusNotifierItem(service, sender) {
    // Qt passes either its bus name or an object path; the item lives on the sender.
    const item = service.startsWith('/') ? `${sender}${service}` : service;
    if (!this.items.includes(item)) this.items.push(item);
    this.StatusNotifierItemRegistered(item);
    for (const w of this.waiters.splice(0)) w(item);
  }
  RegisterStatusNotifierHost() {}

  StatusNotifierItemRegistered(service) {
    return service;
  }
  StatusNotifierItemUnregistered(service) {
    return service;
  }
  StatusNotifierHostRegistered() {}
}

Watcher.configureMembers({
  properties: {
    RegisteredStatusNotifierItems: { signature: 'as', access: dbus.interface.ACCESS_READ },
    IsStatusNotifierHostRegistered: { signature: 'b', access: dbus.interface.ACCESS_READ },
    ProtocolVersion: { signature: 'i', access: dbus.interface.ACCESS_READ },
  },
  methods: {
    RegisterStatusNotifierItem: { inSignature: 's', outSignature: '' },
    RegisterStatusNotifierHost: { inSignature: 's', outSignature: '' },
  },
  signals: {
    StatusNotifierItemRegistered: { signature: 's' },
    StatusNotifierItemUnregistered: { signature: 's' },
    StatusNotifierHostRegistered: { signature: '' },
  },
});

void method;
void property;
void signal;

/** Starts the host on the bus at `address`; returns {bus, watcher, close}. */
export async function startTrayHost(address) {
  const bus = dbus.sessionBus({ busAddress: address });
  const watcher = new Watcher();
  // dbus-next hands the sender to methods only through the message; wrap the method.
  const register = watcher.RegisterStatusNotifierItem.bind(watcher);
  bus.addMethodHandler((msg) => {
    if (msg.interface === 'org.kde.StatusNotifierWatcher' && msg.member === 'RegisterStatusNotifierItem') {
      register(msg.body[0], msg.sender);
      bus.send(dbus.Message.newMethodReturn(msg, '', []));
      return true;
    }
    return false;
  });
  bus.export('/StatusNotifierWatcher', watcher);
  await bus.requestName('org.kde.StatusNotifierWatcher', dbus.NameFlag.DO_NOT_QUEUE);
  // As a real watcher does, forget an item once the process that owns it has left the bus, so
  // that a program started again in the same session is found, not its predecessor.
  const daemon = (await bus.getProxyObject('org.freedesktop.DBus', '/org/freedesktop/DBus')).getInterface('org.freedesktop.DBus');
  daemon.on('NameOwnerChanged', (name, oldOwner, newOwner) => {
    if (newOwner) return;
    for (const item of [...watcher.items]) {
      const service = item.split('/')[0];
      if (service === name || service === oldOwner) {
        watcher.items.splice(watcher.items.indexOf(item), 1);
        watcher.StatusNotifierItemUnregistered(item);
      }
    }
  });
  return {
    bus,
    watcher,
    /** Resolves with the newest registered item (or the one already there) within `ms`. */
    waitForItem(ms = 20000) {
      if (watcher.items.length) return Promise.resolve(watcher.items[watcher.items.length - 1]);
      return new Promise((resolve, reject) => {
        const timer = setTimeout(() => reject(new Error('no tray item registered')), ms);
        watcher.waiters.push((item) => {
          clearTimeout(timer);
          resolve(item);
        });
      });
    },
    close() {
      bus.disconnect();
    },
  };
}
