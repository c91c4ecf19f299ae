// Types of lan-namespace.mjs, for the web project's TypeScript.
export declare const NAMESPACE_ADDRESS: string;
export declare function canMakeNamespace(): boolean;
export interface NamespaceOptions {
  cwd?: string;
  env?: NodeJS.ProcessEnv;
  timeout?: number;
}
export interface NamespaceRun {
  status: number | string | null;
  stdout: string;
  stderr: string;
  result: unknown;
}
export declare function runInNamespace(command: string, args: string[], options?: NamespaceOptions): Promise<NamespaceRun>;
export declare function namespaceResult(command: string, args: string[], options?: NamespaceOptions): Promise<Record<string, unknown>>;
