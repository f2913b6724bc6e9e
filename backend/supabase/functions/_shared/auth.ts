// Who is calling: the user of a valid access token of this project, or a
// 401. Tokens are checked here, in the function, against the project's
// signing keys (the JWT secret for HS256 tokens, the key set for asymmetric
// ones); with neither configured, the Auth service is asked about the token.

import { jose } from "./deps.ts";
import type { Config } from "./config.ts";
import { HttpError } from "./http.ts";

export interface Caller {
  userId: string;
  claims: Record<string, unknown>;
  token: string;
}

export const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;

export function invalidJwt(): HttpError {
  return new HttpError(401, "invalid_jwt", "Invalid JWT", { code: "invalid_jwt" });
}

export function bearerToken(req: Request): string {
  const header = req.headers.get("authorization")?.trim() ?? "";
  const match = /^bearer\s+(.+)$/i.exec(header);
  if (!match) throw new HttpError(401, "missing_authorization", "Missing authorization header");
  return match[1].trim();
}

const secretKeys = new Map<string, Uint8Array>();
const keySets = new Map<string, ReturnType<typeof jose.createLocalJWKSet>>();

async function verifyLocally(token: string, config: Config): Promise<Record<string, unknown>> {
  let header: jose.ProtectedHeaderParameters;
  try {
    header = jose.decodeProtectedHeader(token);
  } catch {
    throw invalidJwt();
  }
  try {
    if (header.alg === "HS256") {
      if (!config.jwtSecret) throw invalidJwt();
      let key = secretKeys.get(config.jwtSecret);
      if (!key) {
        key = new TextEncoder().encode(config.jwtSecret);
        secretKeys.set(config.jwtSecret, key);
      }
      return (await jose.jwtVerify(token, key, { algorithms: ["HS256"] })).payload;
    }
    if (!config.jwks) throw invalidJwt();
    let keySet = keySets.get(config.jwks);
    if (!keySet) {
      keySet = jose.createLocalJWKSet(JSON.parse(config.jwks));
      keySets.set(config.jwks, keySet);
    }
    return (await jose.jwtVerify(token, keySet, { algorithms: ["ES256", "RS256", "EdDSA"] })).payload;
  } catch (e) {
    if (e instanceof HttpError) throw e;
    throw invalidJwt();
  }
}

async function verifyWithAuthService(token: string, config: Config): Promise<Record<string, unknown>> {
  if (!config.supabaseUrl || !config.anonKey) {
    console.error("auth: no JWT secret, key set or Auth address configured");
    throw new HttpError(503, "auth_unavailable", "Verificação de sessão indisponível.");
  }
  let answer: Response;
  try {
    answer = await fetch(`${config.supabaseUrl}/auth/v1/user`, {
      headers: { apikey: config.anonKey, authorization: `Bearer ${token}` },
      signal: AbortSignal.timeout(10_000),
    });
  } catch {
    throw new HttpError(503, "auth_unavailable", "Verificação de sessão indisponível.");
  }
  if (answer.status === 401 || answer.status === 403) {
    await answer.body?.cancel();
    throw invalidJwt();
  }
  if (!answer.ok) {
    await answer.body?.cancel();
    throw new HttpError(503, "auth_unavailable", "Verificação de sessão indisponível.");
  }
  const user = await answer.json() as Record<string, unknown>;
  // The token was accepted; its claims are what it says.
  return { ...jose.decodeJwt(token), sub: user.id, role: user.role ?? "authenticated" };
}

export async function verifyCaller(req: Request, config: Config): Promise<Caller> {
  const token = bearerToken(req);
  const claims = config.jwtSecret || config.jwks
    ? await verifyLocally(token, config)
    : await verifyWithAuthService(token, config);
  const sub = claims.sub;
  if (claims.role !== "authenticated" || typeof sub !== "string" || !UUID.test(sub)) {
    // A valid key of the project, but no signed-in user (the anonymous key).
    throw new HttpError(401, "user_required", "Sessão de usuário necessária.");
  }
  return { userId: sub.toLowerCase(), claims, token };
}
