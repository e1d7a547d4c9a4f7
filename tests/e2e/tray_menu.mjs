// Reads and clicks the program's tray menu over com.canonical.dbusmenu, as a tray host would.
import dbus from 'dbus-next';

const { Variant } = dbus;

function splitItem(item) {
  // "service/path" or just "service" (the item then lives at /StatusNotifierItem).
  const slash = item.indexOf('/');
  return slash < 0 ? { service: item, path: '/StatusNotifierItem' } : { service: item.slice(0, slash), path: item.slice(slash) };
}

function plain(value) {
  return value instanceof Variant ? plain(value.value) : value;
}

function toNode([id, props, children]) {
  const p = {};
  for (const [k, v] of Object.entries(props)) p[k] = plain(v);
  return { id, label: p.label ?? '', type: p.type ?? 'standard', toggleType: p['toggle-type'] ?? '',
    toggleState: p['toggle-state'] ?? -1, enabled: p.enabled ?? true, visible: p.visible ?? true,
    children: children.map((c) => toNode(plain(c))) };
}

export class TrayMenu {
  static async open(bus, item) {
    const { service, path } = splitItem(item);
    const itemObject = await bus.getProxyObject(service, path);
    const props = itemObject.getInterface('org.freedesktop.DBus.Properties');
    const menuPath = plain(await props.Get('org.kde.StatusNotifierItem', 'Menu'));
    const menuObject = await bus.getProxyObject(service, menuPath);
    const t = new TrayMenu();
    t.item = itemObject.getInterface('org.kde.StatusNotifierItem');
    t.props = props;
    t.menu = menuObject.getInterface('com.canonical.dbusmenu');
    return t;
  }

  async tooltip() {
    const tip = plain(await this.props.Get('org.kde.StatusNotifierItem', 'ToolTip'));
    return tip;
  }

  async layout() {
    const [, root] = await this.menu.GetLayout(0, -1, []);
    return toNode(root);
  }

  /** Visible entries of the menu tree with labels stripped of mnemonics. */
  static flatten(node, depth = 0, out = []) {
    for (const c of node.children) {
      if (!c.visible) continue;
      out.push({ depth, id: c.id, label: c.label.replace(/_/g, ''), type: c.type, checked: c.toggleState === 1,
        checkable: c.toggleType !== '' });
      TrayMenu.flatten(c, depth + 1, out);
    }
    return out;
  }

  async find(label) {
    const entries = TrayMenu.flatten(await this.layout());
    const found = entries.find((e) => e.label === label);
    if (!found) throw new Error(`no tray entry "${label}" in ${entries.map((e) => e.label).join(' | ')}`);
    return found;
  }

  async click(label) {
    const entry = await this.find(label);
    // Hosts send "opened" on the parent before clicking; Qt acts on "clicked" alone.
    await this.menu.Event(entry.id, 'clicked', new Variant('i', 0), 0);
  }

  async activate() {
    await this.item.Activate(0, 0);
  }
}
