// Resident memory of a process and everything it started, read from /proc.
import { readFileSync, readdirSync } from "node:fs";

export function descendants(pid) {
  const parents = new Map();
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, "utf8");
      const ppid = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      parents.set(Number(name), ppid);
    } catch {
      // the process ended meanwhile
    }
  }
  const tree = [pid];
  for (let i = 0; i < tree.length; i++) for (const [child, parent] of parents) if (parent === tree[i]) tree.push(child);
  return tree;
}

export function rssKiB(pid) {
  try {
    const line = readFileSync(`/proc/${pid}/status`, "utf8").split("\n").find((l) => l.startsWith("VmRSS:"));
    return line ? Number(line.split(/\s+/)[1]) : 0;
  } catch {
    return 0;
  }
}

export function commName(pid) {
  try {
    return readFileSync(`/proc/${pid}/comm`, "utf8").trim();
  } catch {
    return "?";
  }
}

/** "<total> MiB (<name> <n> MiB, ...)" for the process tree of `pid`. */
export function treeMemory(pid) {
  let total = 0;
  const parts = [];
  for (const member of descendants(pid)) {
    const kib = rssKiB(member);
    total += kib;
    parts.push(`${commName(member)} ${(kib / 1024).toFixed(1)} MiB`);
  }
  return `${(total / 1024).toFixed(1)} MiB (${parts.join(", ")})`;
}
