// The minimum client version, kept in the table `client_min_version` and
// read at most every few seconds per function instance.

import type { Config } from "./config.ts";
import type { Sql } from "./db.ts";
import { HttpError } from "./http.ts";

export const OUTDATED_MESSAGE = "Sua versão do MURMO não é mais suportada. Atualize o MURMO para continuar.";

interface Minimum {
  version: string;
  message: string | null;
}

let cached: { minimum: Minimum | null; at: number } | null = null;

export function parseVersion(text: string): number[] | null {
  const trimmed = text.trim().replace(/^v/i, "");
  const match = /^(\d+(?:\.\d+){0,3})(?:[-+].*)?$/.exec(trimmed);
  return match ? match[1].split(".").map(Number) : null;
}

// Negative, zero or positive as a is below, equal to or above b.
export function compareVersions(a: number[], b: number[]): number {
  for (let i = 0; i < Math.max(a.length, b.length); i++) {
    const d = (a[i] ?? 0) - (b[i] ?? 0);
    if (d !== 0) return d;
  }
  return 0;
}

async function minimum(sql: Sql, config: Config, now: number): Promise<Minimum | null> {
  if (cached && now - cached.at < config.minVersionCacheMs) return cached.minimum;
  try {
    const rows = await sql<{ min_supported_version: string; message: string | null }[]>`
      select min_supported_version, message from public.client_min_version where platform = 'all'`;
    const found = rows.length ? { version: rows[0].min_supported_version, message: rows[0].message } : null;
    cached = { minimum: found, at: now };
    return found;
  } catch (e) {
    // Without the table's word, the last one known holds; none means no minimum.
    console.error(`version: could not read the minimum: ${e instanceof Error ? e.message : e}`);
    return cached?.minimum ?? null;
  }
}

// Throws the 426 the client reacts to when its X-App-Version is below the
// minimum (a missing or unreadable version counts as below).
export async function checkClientVersion(req: Request, sql: Sql, config: Config, now = Date.now()): Promise<string> {
  const header = req.headers.get("x-app-version")?.trim() ?? "";
  const required = await minimum(sql, config, now);
  if (!required) return header;
  const have = parseVersion(header);
  const need = parseVersion(required.version);
  if (need && (!have || compareVersions(have, need) < 0)) {
    throw new HttpError(426, "client_outdated", required.message?.trim() || OUTDATED_MESSAGE, {
      min_supported_version: required.version,
    });
  }
  return header;
}

export function forgetMinimumVersion(): void {
  cached = null;
}
