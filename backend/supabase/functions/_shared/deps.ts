// Every outside module the functions use, pinned. Only npm packages: the
// Edge Runtime and Deno resolve them from the npm registry.
export * as jose from "npm:jose@6.3.0";
export { default as postgres } from "npm:postgres@3.4.7";
export type { Sql, TransactionSql } from "npm:postgres@3.4.7";
