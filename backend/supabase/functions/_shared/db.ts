// The database connection of a function instance, and transactions run as
// the calling user: the role `authenticated` with the caller's claims, so
// that the tables' row rules apply to the functions' reads as to any
// client's. Writes of transcriptions are the functions' alone and run as
// the owner, with the caller's id (store.ts).

import { postgres } from "./deps.ts";
import type { Sql as PgSql, TransactionSql } from "./deps.ts";
import type { Config } from "./config.ts";
import { HttpError } from "./http.ts";

export type Sql = PgSql<Record<string, never>>;
export type Tx = TransactionSql<Record<string, never>>;

const pools = new Map<string, Sql>();

export function database(config: Config): Sql {
  if (!config.databaseUrl) throw new HttpError(503, "database_unavailable", "Banco de dados não configurado.");
  let sql = pools.get(config.databaseUrl);
  if (!sql) {
    sql = postgres(config.databaseUrl, {
      max: config.databasePoolSize,
      idle_timeout: 20,
      connect_timeout: 10,
      // The project's transaction pooler does not keep prepared statements.
      prepare: false,
      onnotice: () => {},
    });
    pools.set(config.databaseUrl, sql);
  }
  return sql;
}

// `work` returns one query (not awaited): it is sent together with the
// switch of role, in one exchange with the database.
export async function asUser<T>(sql: Sql, claims: Record<string, unknown>, work: (tx: Tx) => Promise<T>): Promise<T> {
  const [, result] = await sql.begin((tx) => [
    tx`select set_config('role', 'authenticated', true), set_config('request.jwt.claims', ${
      JSON.stringify(claims)
    }, true)`,
    work(tx),
  ]) as unknown as [unknown, T];
  return result;
}

export async function closeDatabases(): Promise<void> {
  const all = [...pools.values()];
  pools.clear();
  await Promise.all(all.map((sql) => sql.end({ timeout: 5 })));
}
