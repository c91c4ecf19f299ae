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

/**
 * RSS and PSS in KiB of one process (PSS shares each shared page among its users), and the PSS
 * of its anonymous memory (heaps), mapped files (libraries, fonts) and shared memory.
 */
export function memoryKiB(pid) {
  try {
    const text = readFileSync(`/proc/${pid}/smaps_rollup`, "utf8");
    const field = (name) => Number(text.match(new RegExp(`^${name}:\\s+(\\d+)`, "m"))?.[1] ?? 0);
    return { rss: field("Rss"), pss: field("Pss"), anon: field("Pss_Anon"), file: field("Pss_File"), shmem: field("Pss_Shmem") };
  } catch {
    return { rss: rssKiB(pid), pss: 0, anon: 0, file: 0, shmem: 0 };
  }
}

/** The process tree of `pid`: per process name, RSS and PSS (KiB), and the totals. */
export function treeFootprint(pid) {
  const processes = descendants(pid).map((member) => ({ name: commName(member), ...memoryKiB(member) }));
  const sum = (key) => processes.reduce((total, p) => total + p[key], 0);
  return { processes, rss: sum("rss"), pss: sum("pss"), anon: sum("anon") };
}

const mib = (kib) => `${(kib / 1024).toFixed(1)} MiB`;

/** "PSS <n> MiB, RSS <n> MiB (<name> PSS <n> / RSS <n>, ...)". */
export function footprintText(footprint) {
  const parts = footprint.processes.map((p) => `${p.name} PSS ${mib(p.pss)} / RSS ${mib(p.rss)}`);
  return `PSS ${mib(footprint.pss)}, RSS ${mib(footprint.rss)} (${parts.join("; ")})`;
}

/** Per process, its PSS as anonymous / file / shared memory: "<name> <a> / <f> / <s> MiB; ...". */
export function pssPartsText(footprint) {
  const part = (kib) => (kib / 1024).toFixed(1);
  return footprint.processes.map((p) => `${p.name} ${part(p.anon)} / ${part(p.file)} / ${part(p.shmem)} MiB`).join("; ");
}
