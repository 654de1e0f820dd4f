import { createContext, useContext } from "react";
import { DEFAULT_BRANDING, DEFAULT_FEATURES, type Branding, type Features } from "./model";

export const FeaturesContext = createContext<Features>(DEFAULT_FEATURES);
export const UserContext = createContext<string>("");
export const BrandingContext = createContext<Branding>(DEFAULT_BRANDING);

export const useFeatures = () => useContext(FeaturesContext);
export const useUser = () => useContext(UserContext);
export const useBranding = () => useContext(BrandingContext);

/** The brand name that replaces the product's name, for code outside components. */
export let tenantBrandName: string | undefined;

/** The brand name a branding asks for: its own name when it hides the provider. */
export function brandNameOf(branding: Branding | undefined): string | undefined {
  return branding && branding.custom && !branding.showProvider ? branding.name : undefined;
}

export function setTenantBrandName(name: string | undefined): void {
  tenantBrandName = name;
}
