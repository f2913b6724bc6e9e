// What the functions read from their environment (the project's secrets).
// Nothing here has a built-in key: the provider key and the database address
// come from the deployment.

export interface Config {
  // OpenAI-compatible speech-to-text and chat API (Groq by default).
  providerBaseUrl: string;
  providerApiKey: string;
  // Uploads the recording with its length announced (one copy of it in
  // memory) instead of as a stream, for providers that refuse chunked
  // uploads.
  providerBufferedUpload: boolean;
  // Verification of the callers' tokens: the project's JWT secret (HS256,
  // the legacy signing), its key set (asymmetric signing keys), or, with
  // neither, a lookup of the token at the Auth service.
  jwtSecret: string;
  jwks: string;
  supabaseUrl: string;
  anonKey: string;
  // The database, as the project hands it to its functions.
  databaseUrl: string;
  // Limits. The client records up to 600 s; the default leaves a margin.
  maxAudioSeconds: number;
  // Reading a request's body: the longest wait for its next bytes, and the
  // longest the whole body may take (counted from the request's start).
  bodyIdleTimeoutMs: number;
  bodyTimeoutMs: number;
  // The audio bytes all requests of one function instance may hold at once;
  // past it a request is answered 503 (`server_busy`).
  bodyMemoryBytes: number;
  // Everything of one request ends by then, well before the gateway gives
  // up on a request that has not answered (150 s on the hosted platform).
  requestBudgetMs: number;
  sttTimeoutMs: number;
  correctionTimeoutMs: number;
  minVersionCacheMs: number;
  defaultSttModel: string;
  sttModels: string[];
  defaultCorrectorModel: string;
  correctorModels: string[];
  databasePoolSize: number;
}

type Env = (name: string) => string | undefined;

const denoEnv: Env = (name) => Deno.env.get(name);

function number(env: Env, name: string, fallback: number, min: number, max: number): number {
  const text = env(name)?.trim();
  if (!text) return fallback;
  const value = Number(text);
  if (!Number.isFinite(value) || value < min || value > max) {
    throw new Error(`${name} must be a number from ${min} to ${max}`);
  }
  return value;
}

function list(env: Env, name: string, fallback: string[]): string[] {
  const text = env(name)?.trim();
  if (!text) return fallback;
  return text.split(",").map((item) => item.trim()).filter((item) => item !== "");
}

export function loadConfig(env: Env = denoEnv): Config {
  const text = (name: string, fallback = "") => env(name)?.trim() || fallback;
  const sttModels = list(env, "MURMO_STT_MODELS", ["whisper-large-v3-turbo", "whisper-large-v3"]);
  const correctorModels = list(env, "MURMO_CORRECTOR_MODELS", [
    "llama-3.3-70b-versatile",
    "llama-3.1-8b-instant",
    "openai/gpt-oss-20b",
  ]);
  return {
    providerBaseUrl: text("MURMO_PROVIDER_BASE_URL", "https://api.groq.com/openai/v1").replace(/\/+$/, ""),
    providerApiKey: text("MURMO_PROVIDER_API_KEY", text("GROQ_API_KEY")),
    providerBufferedUpload: ["1", "true", "yes", "on"].includes(text("MURMO_PROVIDER_BUFFERED_UPLOAD").toLowerCase()),
    jwtSecret: text("MURMO_JWT_SECRET", text("JWT_SECRET", text("SUPABASE_JWT_SECRET"))),
    jwks: text("SUPABASE_JWKS"),
    supabaseUrl: text("SUPABASE_URL").replace(/\/+$/, ""),
    anonKey: text("SUPABASE_ANON_KEY"),
    databaseUrl: text("SUPABASE_DB_URL"),
    maxAudioSeconds: number(env, "MURMO_MAX_AUDIO_SECONDS", 620, 1, 3600),
    bodyIdleTimeoutMs: number(env, "MURMO_BODY_IDLE_TIMEOUT_MS", 20_000, 50, 300_000),
    bodyTimeoutMs: number(env, "MURMO_BODY_TIMEOUT_MS", 90_000, 100, 390_000),
    bodyMemoryBytes: number(env, "MURMO_BODY_MEMORY_MB", 64, 1, 4096) * (1 << 20),
    requestBudgetMs: number(env, "MURMO_REQUEST_BUDGET_MS", 120_000, 1_000, 390_000),
    sttTimeoutMs: number(env, "MURMO_STT_TIMEOUT_MS", 90_000, 500, 390_000),
    correctionTimeoutMs: number(env, "MURMO_CORRECTION_TIMEOUT_MS", 30_000, 200, 390_000),
    minVersionCacheMs: number(env, "MURMO_MIN_VERSION_CACHE_SECONDS", 30, 0, 86_400) * 1000,
    defaultSttModel: sttModels[0] ?? "whisper-large-v3-turbo",
    sttModels,
    defaultCorrectorModel: correctorModels[0] ?? "llama-3.3-70b-versatile",
    correctorModels,
    databasePoolSize: number(env, "MURMO_DATABASE_POOL_SIZE", 5, 1, 50),
  };
}
