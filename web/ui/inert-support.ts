/**
 * The `inert` polyfill defines the attribute only where the engine lacks it, so current
 * engines keep their own. It stays in the main bundle: the shipped script set is fixed.
 */
import "wicg-inert";
